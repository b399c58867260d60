#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// A private session bus on which the Secret Service's name is owned by a process that never
// answers, like a hung or stopped keyring daemon. Give a program the bus through
// DBUS_SESSION_BUS_ADDRESS. Both processes end with the object.
class StalledSecretService {
public:
    StalledSecretService();
    ~StalledSecretService();
    StalledSecretService(const StalledSecretService &) = delete;
    StalledSecretService &operator=(const StalledSecretService &) = delete;

    // Empty when it could not be set up; then error() says why.
    const std::string &address() const { return address_; }
    const std::string &error() const { return error_; }

private:
    std::string address_;
    std::string error_;
    pid_t bus_ = -1;
    pid_t service_ = -1;
};

}  // namespace testsupport
