#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A bare TCP server on 127.0.0.1 that answers each connection with a script, for replies no
// well-behaved HTTP server would send (cut bodies, endless headers, silence).
class ScriptedServer {
public:
    // Gets the connected socket after the request header has been read. Returns when done; the
    // server closes the socket afterwards.
    using Script = std::function<void(int fd, const std::string &requestHead)>;

    explicit ScriptedServer(Script script);
    ~ScriptedServer();

    std::string url(const std::string &path = "/") const;
    int connections() const { return connections_; }

    // Writes all bytes; false when the peer went away.
    static bool writeAll(int fd, const std::string &bytes);

private:
    void acceptLoop();

    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::thread> workers_;  // guarded by mutex_
    std::thread acceptor_;
};

// The port of a socket that was bound and closed again: nothing listens there.
int unusedPort();

}  // namespace testsupport
