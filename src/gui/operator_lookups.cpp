/*
 * Runs DMR operator lookups on worker threads, with at most MAX_RUNNING at once, and passes each
 * answer on as answered. When every slot is busy, ask parks only the newest extra callsign in
 * _waiting, and the finished handler of each worker starts that callsign once a slot is free.
 * Workers that have ended are dropped on the next ask, and the destructor deletes the rest.
 * known_name only reads the cache and never starts a lookup.
 */
#include "gui/operator_lookups.h"

#include <QPointer>

OperatorLookups::OperatorLookups(QObject* parent) : QObject(parent) {}

OperatorLookups::~OperatorLookups() {
    for (DmrLookup* lookup : std::as_const(_workers)) {
        // Signals are cut first, so no finished handler can call ask during teardown.
        disconnect(lookup, nullptr, this, nullptr);
        delete lookup;  // stops its question and waits for its thread
    }
}

void OperatorLookups::_drop_finished() {
    for (auto it = _workers.begin(); it != _workers.end();) {
        if ((*it)->isFinished()) {
            // Later, so that an answer it has already queued is still delivered first.
            (*it)->deleteLater();
            it = _workers.erase(it);
        } else {
            ++it;
        }
    }
}

int OperatorLookups::_running() const {
    int running = 0;
    for (const DmrLookup* lookup : _workers) {
        running += lookup->isFinished() ? 0 : 1;
    }
    return running;
}

QString OperatorLookups::known_name(const QString& callsign) const {
    const std::shared_ptr<DmrLookupCache> cache =
        _options.cache ? _options.cache : dmr_lookup::process_cache();
    // Empty when the cache has no entry for the callsign, or its entry says it was not found.
    const auto known = cache->lookup(dmr_lookup::normalize(callsign));
    return known && known->found ? known->record.value(QStringLiteral("name")).toString()
                                 : QString();
}

void OperatorLookups::ask(const QString& callsign) {
    _drop_finished();
    for (const DmrLookup* lookup : std::as_const(_workers)) {
        if (!lookup->isFinished() && lookup->callsign() == callsign) {
            return;  // its answer comes with this callsign
        }
    }
    // Only one callsign waits: a newer one replaces it. With every slot busy, asking for A and
    // then B leaves only B to be looked up later.
    if (_running() >= MAX_RUNNING) {
        _waiting = callsign;
        return;
    }
    // Cleared because this callsign starts now, so a finished handler will not ask for it again.
    if (_waiting == callsign) {
        _waiting.clear();
    }
    DmrLookup* lookup = dmr_lookup::fetch(
        callsign, this,
        [this](const QString& asked, const QVariantMap& record) { emit answered(asked, record); },
        _options);
    connect(lookup, &QThread::finished, this, [this, guard = QPointer<DmrLookup>(lookup)] {
        if (guard) {
            guard->wait();  // its finished signal is its last act: this returns at once
        }
        if (!_waiting.isEmpty() && _running() < MAX_RUNNING) {
            // _waiting is emptied before the call, so the nested ask starts from an empty slot.
            // The worker waited for above no longer counts as running.
            ask(std::exchange(_waiting, QString()));
        }
    });
    _workers.append(lookup);
}
