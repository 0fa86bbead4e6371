#pragma once

// The window's operator lookups in flight: one question per callsign at a time and at most
// MAX_RUNNING at once (each is a thread with its own TLS handshake). With every slot taken the
// latest callsign waits for the next free one; an earlier waiting one is dropped, since only the
// latest talker's card can still be filled.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "gui/dmr_lookup.h"

class OperatorLookups : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_RUNNING = 4;

    explicit OperatorLookups(QObject* parent = nullptr);
    // Stops every question and waits for its thread.
    ~OperatorLookups() override;

    // Server, TLS settings, time limit and cache of the questions asked from now on.
    DmrLookup::Options& options() { return _options; }
    const DmrLookup::Options& options() const { return _options; }

    // Asks who holds `callsign` (normalised) unless a question for it is already in flight.
    void ask(const QString& callsign);
    // The workers kept: those running and those ended whose answer may still be on its way.
    const QList<DmrLookup*>& workers() const { return _workers; }
    // The operator's name when an earlier answer found it; empty otherwise.
    QString known_name(const QString& callsign) const;

signals:
    // Each answer, with the callsign it was asked for; the empty record: none found.
    void answered(const QString& callsign, const QVariantMap& record);

private:
    void _drop_finished();
    int _running() const;

    DmrLookup::Options _options;
    QList<DmrLookup*> _workers;
    QString _waiting;  // empty when none waits
};
