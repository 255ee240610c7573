#pragma once
// One machine per profile at a time: with an agency server set, a profile is worked only by the
// copy that holds its lease there. A lease is taken when a profile opens and again before its
// login (the last moment before the site hears of it), renewed by a heartbeat while held, freed
// when the profile or the program closes. The window thread never waits for the server: a lease
// is awaited within a bound, and a server that does not answer lets the profile open with a
// warning.

#include "core/reporting.h"
#include "core/time_source.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

class LeaseServer;
struct ProfileLease;

struct LeaseCheck {
    enum class Result { granted, refused, unchecked };
    Result result = Result::granted;
    QString text;  // refused: what the operator is told; unchecked: why the server could not say
};

// "Анкета C100201 уже открыта на машине «Стол 3» с 09:12".
QString leaseRefusal(const QString &profileId, const ProfileLease &lease);
// The warning for a profile opened without the check.
QString leaseUncheckedWarning(const QString &profileId);

class ProfileLeases : public QObject {
    Q_OBJECT
public:
    // How long taking a lease may keep a profile from opening before it opens unchecked.
    static constexpr std::chrono::milliseconds answerBound{8000};

    ProfileLeases(std::unique_ptr<LeaseServer> server, TimeSource &time, QObject *parent = nullptr);
    // Frees every lease held, bounded.
    ~ProfileLeases() override;

    // Takes the profile's lease, unless this copy holds it already (then nothing is asked). A
    // profile taken unchecked counts as held: the heartbeat takes it once the server answers.
    QCoro::Task<LeaseCheck> take(QString profileId);
    void release(const QString &profileId);
    bool holds(const QString &profileId) const { return held_.contains(profileId); }
    QStringList heldProfiles() const { return held_.values(); }

Q_SIGNALS:
    // The heartbeat found the profile's lease taken by another machine (it expired while the
    // server was away): this copy no longer holds it.
    void lost(const QString &profileId, const QString &refusal);

private:
    void heartbeat();

    std::unique_ptr<LeaseServer> server_;
    TimeSource &time_;
    SourceTimer heartbeatTimer_;
    QSet<QString> held_;
};
