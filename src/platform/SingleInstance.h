#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "platform/RunLoop.h"

namespace platform {

// One running program per user session. The first process becomes the primary: it listens on a
// Unix socket only its user can reach and hands every line a later process sends (a callback URL,
// a command) to its handler on its run loop. A later process finds the primary, sends its lines
// and learns that it is secondary, so it can exit. Lines are at most kMaxLineBytes long, without
// the newline that ends each; a connection that sends a longer one is closed.
//
// Threads: made, started and destroyed on the thread of the loop it is given.
class SingleInstance {
public:
    enum class Role { Primary, Secondary };
    using LineHandler = std::function<void(const std::string &line)>;

    static constexpr size_t kMaxLineBytes = 8192;
    // How long a connection may take to send its lines before the primary hangs up.
    static constexpr std::chrono::seconds kConnectionTimeLimit{10};

    // "$XDG_RUNTIME_DIR/orvella.socket". Without a runtime directory of the user's,
    // "orvella.socket" in "${TMPDIR:-/tmp}/orvella-<uid>", made with mode 0700 and refused when
    // it is someone else's or open to others.
    static Result<std::string> defaultSocketPath();

    // loop is where the lines arrive; it outlives this object.
    explicit SingleInstance(std::string socketPath, RunLoop &loop = RunLoop::main());
    // A primary stops listening and removes its socket, so the next process becomes primary.
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // When another process is primary, sends it lines and answers Secondary. Otherwise becomes
    // the primary (taking over a socket file a crashed run left behind) and answers Primary; the
    // caller then handles its own lines itself. Call once.
    Result<Role> start(const std::vector<std::string> &lines, LineHandler handler);

private:
    struct Connection {
        RunLoop::SourceId source = 0;
        RunLoop::TimerId timeLimit = 0;
        std::string pending;  // bytes after the last complete line
    };

    Result<Role> listen();
    Status send(const std::vector<std::string> &lines);
    void acceptConnections();
    void readConnection(int fd);
    void closeConnection(int fd);

    const std::string socketPath_;  // immutable after construction
    RunLoop &loop_;                 // outlives this object

    // The rest is owned by the loop's thread.
    LineHandler handler_;
    int lockFd_ = -1;  // held locked for as long as this process is primary
    int listenFd_ = -1;
    RunLoop::SourceId listenSource_ = 0;
    std::map<int, Connection> connections_;  // by socket
};

}  // namespace platform
