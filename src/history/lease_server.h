#pragma once
// The agency server's leases of profiles (one machine per profile at a time), spoken to on a
// thread of their own with a connection of their own: a lease is never held up behind the
// history's upload, and the window never waits for the server.

#include "history/history_server_address.h"
#include "history/server_history_store.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

class QThread;

// A lease as the server answered: error set when it could not be asked.
struct LeaseAnswer {
    ProfileLease lease;
    QString error;  // names no password
};

class LeaseServer {
public:
    // How long closing waits for the leases to be freed: beyond it they expire by themselves.
    static constexpr std::chrono::milliseconds closeBound{2000};

    // machine: what tells this copy's leases from every other's; machineName: what others are told.
    LeaseServer(HistoryServerAddress address, QString machine, QString machineName, int leaseSeconds);
    // Frees every lease this copy took, within closeBound.
    ~LeaseServer();
    LeaseServer(const LeaseServer &) = delete;
    LeaseServer &operator=(const LeaseServer &) = delete;

    int leaseSeconds() const { return leaseSeconds_; }
    // Takes or renews the lease of each profile, in order, answering each.
    QFuture<QList<LeaseAnswer>> take(const QStringList &profiles);
    // Frees this copy's leases of those profiles (not waited for).
    void release(const QStringList &profiles);

private:
    struct Worker;
    int leaseSeconds_;
    QThread *thread_ = nullptr;
    Worker *worker_ = nullptr;  // lives on thread_
};
