// Texts that send the user to a setting: in the window they point at Tools > Options, without one
// (the print station's service) they name the setting in Lintor.ini.
#include "common/MInfDisplay.h"
#include "lintor/core/SettingAdvice.h"
#include "tests/lintor/DocumentTestSupport.h"

#include <gtest/gtest.h>

using namespace doc_test;

namespace {

struct AdviceCase {
    const char* name;
    bool windowed;
    const char* login_failed;
    const char* url_not_set;
};

void PrintTo(const AdviceCase& c, std::ostream* os) {
    *os << c.name;
}

class AdviceTest : public LoopbackTeTest, public ::testing::WithParamInterface<AdviceCase> {
protected:
    void SetUp() override {
        LoopbackTeTest::SetUp();
        MainMod::Settings().IniFileName = "/var/lib/lintor/Lintor.ini";
        display_.SetWindowed(GetParam().windowed);
    }
    MInfDisplay::RecordingDisplay display_;
    MInfDisplay::ScopedDisplay scoped_{display_};
};

TEST_P(AdviceTest, SaysWhereTheSettingIsChanged) {
    const AdviceCase& c = GetParam();
    EXPECT_EQ(MInfDisplay::WindowShown(), c.windowed);
    EXPECT_EQ(SettingAdvice::TeLoginFailed(), c.login_failed);
    EXPECT_EQ(SettingAdvice::TeUrlNotSet(), c.url_not_set);
    // A login the TE refuses, as the document object reports it.
    te_.AnswerAlways(Reply{.body = TeFailed("LoginFailed")});
    EXPECT_FALSE(Login(doc_));
    EXPECT_EQ(doc_.err_obj.err_no, 1000);
    EXPECT_EQ(doc_.err_obj.err_desc, c.login_failed);
    // The desktop's notices know a refused login in either wording.
    EXPECT_TRUE(SettingAdvice::IsTeLoginFailed(MInfCommon::OneLine(c.login_failed)));
    EXPECT_FALSE(SettingAdvice::IsTeLoginFailed(MInfCommon::OneLine(c.url_not_set)));
}

const AdviceCase kAdviceCases[] = {
    {"Window", true,
     "Login to the Varnel\u2122 Exchange failed.\r\n\r\nFrom the Tools menu, select Options and "
     "check your login details.",
     "TE URL not set correctly.  Go to Tools, then Options to set login details."},
    {"Service", false,
     "Login to the Varnel\u2122 Exchange failed.\r\n\r\nCheck the settings LoginId, LoginPwd and "
     "LoginUserId in /var/lib/lintor/Lintor.ini (or the service's credential lintor.LoginPwd "
     "when it is given one).",
     "TE URL not set correctly.  Set Host in /var/lib/lintor/Lintor.ini to the TE's URL, ending "
     "in /te/servlet/VNServlet (e.g. https://te.example.com/te/servlet/VNServlet)."},
};

INSTANTIATE_TEST_SUITE_P(Faces, AdviceTest, ::testing::ValuesIn(kAdviceCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
