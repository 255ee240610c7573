#pragma once
// What a profile needs of the program it works in, and nothing more: the settings file (its own
// section of it), the history, the clock and time source, the log file, the password cipher,
// the site's configuration and the program folder. The application makes one for all its
// profiles; a test can make one without an application.

#include "core/clock.h"
#include "core/time_source.h"
#include "profile_leases.h"

#include <QString>
#include <functional>

class ActivityLog;
class History;
class ProfileSession;
class SecretCipher;
class SecretStore;
class Settings;
class SiteConnection;
class SiteNetwork;
class TurnGate;

struct ProfileContext {
    Settings &settings;
    ActivityLog &log;
    const SecretCipher &cipher;
    TimeSource &time;
    Clock clock;
    QString programDir;  // ends with '/'
    // The attempts and runs; null until the start-up has passed its checks.
    std::function<History *()> history;
    // Gives a site connection the configured base address, read time-out and CAs.
    std::function<void(SiteConnection &)> configureSite;
    // Another open profile has the same ID as this one.
    std::function<bool(const ProfileSession &)> openElsewhere;
    // The turns a further profile's captcha fetch takes one of; none: it fetches at once.
    TurnGate *captchaTurns = nullptr;
    // Takes the profile's lease on the agency's server; none: no server, every profile may open.
    std::function<QCoro::Task<LeaseCheck>(QString profileId)> takeLease = {};
    // What the agency's lists name this machine, and whether the agency has a server at all
    // (none: the agency's lists are off).
    std::function<QString()> machineName = {};
    std::function<bool()> agencyServerSet = {};
    // The system's keyring, for the profiles' passwords when the operator keeps them there.
    std::function<SecretStore *()> secrets{};
    // The thread the profiles' site requests run on; none: the profile's connection has its own.
    SiteNetwork *siteNetwork = nullptr;
};
