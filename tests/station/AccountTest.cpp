/*
 * Tests the station's captcha and login endpoints through the StationTest fixture. newCaptcha asks
 * /j/new_captcha for an id, and form builds a login form for the first radio account.
 * station().radio().captchaSolution(id) gives the right answer for any id, so tests can solve
 * captchas or deliberately get them wrong. The tests check the captcha image, a successful login
 * whose cookies open a personal playlist, and refused logins that leave no session.
 */
#include <functional>

#include "StationTestSupport.h"

namespace {

class AccountTest : public StationTest {
protected:
    // A fresh captcha id, read from the quoted answer.
    std::string newCaptcha() {
        // The body is a JSON string, so the id comes back wrapped in double quotes, which are
        // stripped below.
        auto answer = client().Get("/j/new_captcha");
        EXPECT_TRUE(answer && answer->status == 200);
        if (!answer) {
            // With no answer the id is empty, which the callers' checks then reject.
            return {};
        }
        const std::string &body = answer->body;
        EXPECT_TRUE(body.size() > 2 && body.front() == '"' && body.back() == '"') << body;
        return body.substr(1, body.size() - 2);
    }

    httplib::Params form(const std::string &id, const std::string &solution) {
        // This assumes the radio has at least one account; the form always logs in as the first.
        const station::Account &account = station().radio().accounts().front();
        return {{"source", "radio"},
                {"alias", account.email},
                {"form_password", account.password},
                {"remember", "on"},
                {"captcha_solution", solution},
                {"captcha_id", id}};
    }
};

TEST_F(AccountTest, CaptchaImageIsAPngForAKnownIdOnly) {
    const std::string id = newCaptcha();
    ASSERT_FALSE(id.empty());
    // Solutions are five characters long.
    EXPECT_EQ(station().radio().captchaSolution(id).size(), 5u);
    auto image = client().Get("/misc/captcha?size=m&id=" + id);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
    // A PNG body starts with the standard eight-byte PNG signature.
    EXPECT_TRUE(image->body.starts_with("\x89PNG\r\n\x1a\n"));
    auto unknown = client().Get("/misc/captcha?size=m&id=nope");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST_F(AccountTest, LoginAnswersUserInfoAndSetsTheCookiesThatOpenPersonalChannels) {
    const std::string id = newCaptcha();
    auto answer = client().Post("/j/login", form(id, station().radio().captchaSolution(id)));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    auto root = station::json::parse(answer->body);
    EXPECT_EQ(integer(root.get(), "r"), 0);
    XJSONValue *info = member(root.get(), "user_info");
    EXPECT_EQ(text(info, "id"), "1000001");
    EXPECT_EQ(text(info, "name"), "Listener");
    EXPECT_GE(answer->get_header_value_count("Set-Cookie"), 2u);

    // Joins the name=value part of each Set-Cookie into one Cookie header, dropping the attributes
    // after the first ';'. For example, "a=1; Path=/" and "b=2; HttpOnly" become "a=1; b=2".
    std::string cookie;
    for (size_t i = 0; i < answer->get_header_value_count("Set-Cookie"); ++i) {
        std::string line = answer->get_header_value("Set-Cookie", i);
        cookie += (i ? "; " : "") + line.substr(0, line.find(';'));
    }
    auto personal =
        getJson("/j/mine/playlist?type=n&channel=0&from=mainsite&kbps=64&h=", {{"Cookie", cookie}});
    EXPECT_EQ(integer(personal.get(), "r"), 0);
    // A successful login leaves exactly one session.
    EXPECT_EQ(station().radio().sessions().size(), 1u);
}

TEST_F(AccountTest, LoginRefusesWrongCredentialsCaptchasAndForms) {
    struct Case {
        const char *what;
        std::function<httplib::Params()> form;
    };
    // withField returns a form maker. When called, it takes a fresh captcha with its correct
    // solution and replaces one field, or removes it when value is null. Because the maker runs
    // inside the loop, each case gets its own unused captcha.
    auto withField = [this](const char *name, const char *value) {
        return [this, name, value] {
            const std::string id = newCaptcha();
            httplib::Params params = form(id, station().radio().captchaSolution(id));
            params.erase(name);
            if (value) {
                params.emplace(name, value);
            }
            return params;
        };
    };
    const Case cases[] = {
        {"wrong password", withField("form_password", "guess")},
        {"unknown email", withField("alias", "nobody@example.com")},
        {"wrong captcha solution", withField("captcha_solution", "00000x")},
        {"unknown captcha id", withField("captcha_id", "made-up:en")},
        {"other source", withField("source", "web")},
        {"missing remember", withField("remember", nullptr)},
        {"reused captcha",
         [this] {
             // The first attempt with a wrong solution must use up the captcha, so the right
             // solution sent afterwards is refused.
             const std::string id = newCaptcha();
             const std::string solution = station().radio().captchaSolution(id);
             client().Post("/j/login", form(id, "wrong"));
             return form(id, solution);
         }},
    };
    for (const Case &c : cases) {
        auto answer = client().Post("/j/login", c.form());
        ASSERT_TRUE(answer) << c.what;
        // A refused login still answers HTTP 200. The failure shows as a nonzero r with an
        // err_msg, and no cookies are set.
        EXPECT_EQ(answer->status, 200) << c.what;
        auto root = station::json::parse(answer->body);
        EXPECT_NE(integer(root.get(), "r"), 0) << c.what;
        EXPECT_FALSE(text(root.get(), "err_msg").empty()) << c.what;
        EXPECT_FALSE(answer->has_header("Set-Cookie")) << c.what;
    }
    // None of the seven refused attempts may leave a session behind.
    EXPECT_TRUE(station().radio().sessions().empty());
}

}  // namespace
