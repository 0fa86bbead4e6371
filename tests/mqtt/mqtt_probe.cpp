// A program that only publishes to a broker, for the test of the last will: it runs until it is
// killed. Arguments: port, name, username, password (the broker on 127.0.0.1).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "mqtt/mqtt_link.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: mqtt_probe PORT NAME USERNAME PASSWORD\n");
        return 2;
    }
    settings::Mqtt s;
    s.host = "127.0.0.1";
    s.port = std::stoi(argv[1]);
    s.name = argv[2];
    s.username = argv[3];
    s.password = argv[4];
    MqttLink link(s, {});
    for (;;) {
        ::pause();
    }
}
