/*
 * Runs every keychain operation on one worker thread, which drains a FIFO of jobs guarded by
 * mutex_ and changed_. Public calls copy their arguments into a job and enqueue it. The worker
 * opens the backend with open_ before its first job and runs one job at a time with busy_ set.
 * Each job posts its completion to the main RunLoop. The destructor sets stopping_ and joins, and
 * the worker exits only once the queue is empty.
 */
#include "platform/Keychain.h"

#include <pthread.h>

#include "platform/BundleInfo.h"
#include "platform/FileKeychain.h"
#include "platform/RunLoop.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/XdgPaths.h"

namespace platform {

// thread_ is declared last, so it is initialised last and run() never sees members that are not
// yet constructed.
Keychain::Keychain(Opener open) : open_(std::move(open)), thread_([this] { run(); }) {}

Keychain::Keychain(std::unique_ptr<KeychainBackend> backend, KeychainStorage storage)
    : backend_(std::move(backend)), storage_(std::move(storage)), thread_([this] { run(); }) {}

Keychain::~Keychain() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

Keychain &Keychain::shared() {
    // Never destroyed: its thread may be stuck in a Secret Service that does not answer.
    static Keychain *keychain = new Keychain([] {
        auto secretService = SecretServiceKeychain::connect();
        if (secretService) {
            return Opened{std::move(secretService).value(), {}};
        }
        // When there is no Secret Service, the connection error is kept as the reason that
        // storage() reports for using a plain file.
        std::string path = xdgDataHome() + "/" + std::string(bundle::kName) + "/keychain.json";
        return Opened{std::make_unique<FileKeychain>(path),
                      {KeychainStorage::Kind::File, path, secretService.error()}};
    });
    return *keychain;
}

void Keychain::save(std::string_view service, std::string_view account, std::string_view password,
                    StatusCompletion done) {
    enqueue([service = std::string(service), account = std::string(account),
             password = std::string(password),
             done = std::move(done)](KeychainBackend &backend, const KeychainStorage &) mutable {
        Status status = backend.save(service, account, password);
        if (done) {
            RunLoop::main().post(
                [done = std::move(done), status = std::move(status)] { done(std::move(status)); });
        }
    });
}

void Keychain::read(std::string_view service, std::string_view account, ReadCompletion done) {
    enqueue([service = std::string(service), account = std::string(account),
             done = std::move(done)](KeychainBackend &backend, const KeychainStorage &) mutable {
        // read always posts its result, because its completion is required; save and remove post
        // only when they were given a completion.
        auto value = backend.read(service, account);
        RunLoop::main().post([done = std::move(done), value = std::move(value)]() mutable {
            done(std::move(value));
        });
    });
}

void Keychain::remove(std::string_view service, std::string_view account, StatusCompletion done) {
    enqueue([service = std::string(service), account = std::string(account),
             done = std::move(done)](KeychainBackend &backend, const KeychainStorage &) mutable {
        Status status = backend.remove(service, account);
        if (done) {
            RunLoop::main().post(
                [done = std::move(done), status = std::move(status)] { done(std::move(status)); });
        }
    });
}

void Keychain::storage(StorageCompletion done) {
    enqueue([done = std::move(done)](KeychainBackend &, const KeychainStorage &storage) mutable {
        // storage is captured by copy because the parameter refers to storage_, which belongs to
        // the worker thread.
        RunLoop::main().post([done = std::move(done), storage] { done(storage); });
    });
}

bool Keychain::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Both conditions are needed: a popped job that is still running leaves the queue empty, yet
    // it has not finished.
    return changed_.wait_for(lock, limit, [this] { return jobs_.empty() && !busy_; });
}

void Keychain::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void Keychain::run() {
    ::pthread_setname_np(::pthread_self(), "orvella-keyring");
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
            if (jobs_.empty()) {
                return;  // stopping, with every call made so far done
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
        }
        // The store is opened here, once, and only for a Keychain built with an Opener; one built
        // over an open backend skips this step.
        if (!backend_) {
            Opened opened = open_();
            backend_ = std::move(opened.backend);
            storage_ = std::move(opened.storage);
        }
        // Jobs run outside mutex_, so other threads can keep enqueuing while a backend call
        // blocks.
        job(*backend_, storage_);
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
    }
}

}  // namespace platform
