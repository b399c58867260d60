/*
 * Checks what the station reveals about itself and how its program runs. The request log keeps the
 * method, path, raw query, headers and body of each ordinary request, but not the /__station/
 * routes. It is read through station().requests() and as JSON, and DELETE clears it.
 * /__station/state exposes captchas, likes, sessions and the song library. The fixed catalog and
 * unknown routes are checked too. The last two tests fork and exec the station program itself,
 * then read its first line of output and its exit status.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "StationTestSupport.h"
#include "json/XJSONBoolean.h"
#include "json/XJSONNumber.h"

namespace {

class InspectionTest : public StationTest {};

TEST_F(InspectionTest, RequestLogKeepsWhatTheClientSent) {
    // The empty User-Agent value checks that an empty header is logged as present rather than
    // dropped.
    client().Get("/dll/lyricsvr.dll?sh?Artist=6100&Title=6200&Flags=0",
                 {{"User-Agent", ""}, {"X-Probe", "one"}});
    client().Post("/j/login", "source=radio&alias=a%40b.c", "application/x-www-form-urlencoded");
    // Sent third but absent from the log, so a logged count of two shows that inspection routes
    // are not recorded.
    client().Get("/__station/state");

    auto requests = station().requests();
    ASSERT_EQ(requests.size(), 2u) << "inspection requests are not logged";
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/dll/lyricsvr.dll");
    // The query is kept raw after the first question mark, so the second ? stays part of it.
    EXPECT_EQ(requests[0].query, "sh?Artist=6100&Title=6200&Flags=0");
    // Header lookup ignores case: the lowercase name finds X-Probe.
    EXPECT_EQ(requests[0].header("x-probe"), "one");
    EXPECT_TRUE(requests[0].hasHeader("User-Agent"));
    EXPECT_EQ(requests[0].header("User-Agent"), "");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, "source=radio&alias=a%40b.c");

    auto log = getJson("/__station/requests");
    XJSONArray *entries = log ? log->asArray() : nullptr;
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->count(), 2u);
    XJSONValue *first = entries->objectAtIndex(0);
    EXPECT_EQ(text(first, "method"), "GET");
    EXPECT_EQ(text(first, "path"), "/dll/lyricsvr.dll");
    EXPECT_EQ(text(first, "query"), "sh?Artist=6100&Title=6200&Flags=0");
    EXPECT_EQ(text(member(first, "headers"), "X-Probe"), "one");
    EXPECT_EQ(text(entries->objectAtIndex(1), "body"), "source=radio&alias=a%40b.c");

    auto cleared = client().Delete("/__station/requests");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, 200);
    EXPECT_TRUE(station().requests().empty());
}

TEST_F(InspectionTest, StateShowsCaptchasLikesAndSongs) {
    auto captcha = client().Get("/j/new_captcha");
    ASSERT_TRUE(captcha);
    // The captcha id arrives as a JSON string; the substring drops its two quotes.
    const std::string id = captcha->body.substr(1, captcha->body.size() - 2);
    const httplib::Headers cookie = {{"Cookie", signIn()}};
    // Rates song 1004 with type r as the signed-in account, which the state must then list under
    // likes for 1000001.
    getJson("/j/mine/playlist?type=r&channel=1&sid=1004&from=mainsite&kbps=64&h=", cookie);

    auto state = getJson("/__station/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(text(member(state.get(), "captchas"), id), station().radio().captchaSolution(id));
    XJSONValue *likes = member(member(state.get(), "likes"), "1000001");
    ASSERT_TRUE(likes && likes->asArray());
    ASSERT_EQ(likes->asArray()->count(), 1u);
    EXPECT_EQ(likes->asArray()->objectAtIndex(0)->asString()->view(), "1004");
    XJSONValue *douban = member(member(state.get(), "sessions"), "douban");
    ASSERT_TRUE(douban && douban->asDictionary());
    EXPECT_EQ(douban->asDictionary()->count(), 1u) << "one login, one session";
    for (const char *key : {"bans", "scrobbles", "now_playing", "accounts"}) {
        EXPECT_TRUE(member(state.get(), key)) << key;
    }
    XJSONArray *songs = member(state.get(), "songs")->asArray();
    ASSERT_TRUE(songs);
    ASSERT_EQ(songs->count(), station().library().songs().size());
    EXPECT_EQ(text(songs->objectAtIndex(0), "sid"), "1001");
    EXPECT_DOUBLE_EQ(member(songs->objectAtIndex(0), "tone_hz")->asNumber()->realValue(),
                     station().library().songs()[0].toneHz);
}

TEST_F(InspectionTest, CatalogFileAndUnknownRoutes) {
    auto catalog = getJson("/misc/channels.json");
    EXPECT_EQ(integer(catalog.get(), "timestamp"), 1700000000);
    XJSONArray *categories = member(catalog.get(), "categories")->asArray();
    ASSERT_TRUE(categories && categories->count() == 1);
    EXPECT_EQ(text(categories->objectAtIndex(0), "name"), "Station");
    XJSONArray *channels = member(categories->objectAtIndex(0), "channels")->asArray();
    ASSERT_TRUE(channels && channels->count() == 2);
    EXPECT_EQ(integer(channels->objectAtIndex(0), "id"), 101);
    EXPECT_EQ(text(channels->objectAtIndex(0), "name"), "Tones A");

    // Unknown paths answer 404, and known paths with the wrong method answer 405.
    EXPECT_EQ(client().Get("/nowhere")->status, 404);
    EXPECT_EQ(client().Post("/j/mine/playlist", "", "text/plain")->status, 405);
    EXPECT_EQ(client().Get("/j/login")->status, 405);
}

// The program prints its address first and stops cleanly on SIGTERM.
TEST(StationProgramTest, PrintsItsBaseUrlAndStopsOnSigterm) {
    int output[2];
    // The child's stdout is sent into this pipe so the parent can read the address the program
    // prints.
    ASSERT_EQ(pipe(output), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        execl(ORVELLA_STATION_PROGRAM, ORVELLA_STATION_PROGRAM, "--song-seconds", "2",
              static_cast<char *>(nullptr));
        // Reached only if execl fails; 127 keeps that case apart from the program's own exit
        // codes.
        _exit(127);
    }
    // The parent closes its copy of the write end, so read returns end of file if the child exits
    // without a newline, instead of blocking.
    close(output[1]);
    std::string line;
    char c;
    while (read(output[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(output[0]);
    ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line;
    httplib::Client client(line);
    auto playlist = client.Get("/j/mine/playlist?type=n&channel=1&from=mainsite&kbps=64&h=");
    ASSERT_TRUE(playlist);
    // The playlist length follows the --song-seconds 2 given at launch.
    EXPECT_NE(playlist->body.find("\"length\":2"), std::string::npos) << playlist->body;

    // SIGTERM must lead to a normal exit with status 0, not death by the signal.
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(StationProgramTest, RefusesBadArguments) {
    for (const char *argument : {"--port", "--bogus", "--song-seconds"}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Keeps the program's complaint about the bad argument out of the test output.
            freopen("/dev/null", "w", stderr);
            execl(ORVELLA_STATION_PROGRAM, ORVELLA_STATION_PROGRAM, argument, "x",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Each argument is followed by "x", which is no valid value for --port or --song-seconds,
        // while --bogus is no option at all; every case must exit with status 2.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << argument;
    }
}

}  // namespace
