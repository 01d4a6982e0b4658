// The ordinary (non-root) user that the test services make, and running a program as that user.
#pragma once

#include <cstdlib>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestFiles {

struct TestUser {
    std::string name;
    std::string group; // its own group
    uid_t uid = 0;
    gid_t gid = 0;
};

// The user named by LINTOR_TEST_USER and LINTOR_TEST_GROUP (tests/services/user.start); nullopt
// when they are not set or name no account. Tests that need it skip when the run is not root
// (no user can be made then) and fail when it is root and the user is missing.
inline std::optional<TestUser> OrdinaryUser() {
    const char* name = std::getenv("LINTOR_TEST_USER");
    const char* group = std::getenv("LINTOR_TEST_GROUP");
    if (name == nullptr || *name == '\0' || group == nullptr || *group == '\0')
        return std::nullopt;
    const passwd* pw = ::getpwnam(name);
    const ::group* gr = ::getgrnam(group);
    if (pw == nullptr || gr == nullptr || pw->pw_uid == 0)
        return std::nullopt;
    return TestUser{name, group, pw->pw_uid, gr->gr_gid};
}

// The command line that runs `argv` as the user, with its group and supplementary groups; the
// environment is passed on unchanged.
inline std::vector<std::string> AsUser(const TestUser& user, const std::vector<std::string>& argv) {
    std::vector<std::string> full = {"setpriv", "--reuid=" + user.name, "--regid=" + user.group,
                                     "--init-groups", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

} // namespace TestFiles
