#pragma once
// A secret backend that behaves as a test scripts it: a working service, none at all, a
// locked keyring, or one that never answers (a prompt nobody answers).

#include "platform/async.h"
#include "platform/credential_store.h"

#include <QHash>

class ScriptedSecretBackend : public platform::SecretBackend {
public:
    enum class Mode { working, noService, locked, silent };
    Mode mode = Mode::working;
    QHash<QString, QString> items;
    int reads = 0;
    int writes = 0;
    // When set, writes wait for it (a slow or prompting keyring): every write, or only
    // the write of number `gatedWrite` (counted by `writes`) when that is set.
    std::optional<platform::Deferred<void>> writeGate;
    int gatedWrite = 0;
    // The write of this number (counted by `writes`) fails, as a keyring that refuses.
    int failingWrite = 0;

    QCoro::Task<platform::SecretResult> read(QString key) override {
        ++reads;
        if (mode == Mode::silent) co_await never();
        platform::SecretResult r = scripted();
        if (r.status == platform::SecretStatus::ok) {
            if (items.contains(key)) r.value = items.value(key);
            else r.status = platform::SecretStatus::notFound;
        }
        co_return r;
    }

    QCoro::Task<platform::SecretResult> write(QString key, QString value) override {
        const int number = ++writes;
        if (writeGate && (gatedWrite == 0 || gatedWrite == number)) {
            auto gate = *writeGate;
            co_await gate;
        }
        if (mode == Mode::silent) co_await never();
        platform::SecretResult r = scripted();
        if (number == failingWrite) {
            r.status = platform::SecretStatus::failed;
            r.detail = QStringLiteral("the write was refused");
        }
        if (r.status == platform::SecretStatus::ok) items.insert(key, value);
        co_return r;
    }

    QCoro::Task<platform::SecretResult> remove(QString key) override {
        if (mode == Mode::silent) co_await never();
        platform::SecretResult r = scripted();
        if (r.status == platform::SecretStatus::ok && !items.remove(key)) r.status = platform::SecretStatus::notFound;
        co_return r;
    }

private:
    // Resolved by nobody.
    static QCoro::Task<void> never() {
        platform::Deferred<void> unanswered;
        co_await unanswered;
    }

    platform::SecretResult scripted() const {
        platform::SecretResult r;
        switch (mode) {
        case Mode::working: r.status = platform::SecretStatus::ok; break;
        case Mode::noService: r.status = platform::SecretStatus::noService; break;
        case Mode::locked:
            r.status = platform::SecretStatus::locked;
            r.detail = QStringLiteral("the collection is locked");
            break;
        case Mode::silent: r.status = platform::SecretStatus::failed; break;
        }
        return r;
    }
};
