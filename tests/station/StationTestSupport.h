#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>

#include "JsonText.h"
#include "Station.h"
#include "gtest/gtest.h"
#include "json/XJSONArray.h"
#include "json/XJSONDictionary.h"

// A station started in-process on an ephemeral loopback port, with a client for it.
class StationTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(station::StationOptions options);
    station::Station &station() { return *station_; }
    httplib::Client &client() { return *client_; }

    // The JSON root of a GET answer that must have status 200.
    XJSONRef<XJSONValue> getJson(const std::string &pathAndQuery,
                                 const httplib::Headers &headers = {});

    // Fetches a captcha, signs in with the station's first account and returns the Cookie
    // header its login answer sets.
    std::string signIn();

private:
    std::unique_ptr<station::Station> station_;
    std::unique_ptr<httplib::Client> client_;
};

// Looks up a member of a dictionary value ("" when either is missing or not a string).
std::string text(const XJSONValue *object, std::string_view key);
XJSONValue *member(const XJSONValue *object, std::string_view key);
int64_t integer(const XJSONValue *object, std::string_view key);

// Sends raw bytes to 127.0.0.1:port and returns everything read until the server closes.
std::string rawExchange(uint16_t port, const std::string &request);
