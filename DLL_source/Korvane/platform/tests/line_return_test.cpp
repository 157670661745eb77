// When a line that went away may be opened again at its path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/posix/line_return.h"
#include "platform/tests/pty_pair.h"

namespace korvane::platform::posix {
namespace {

namespace fs = std::filesystem;

class LineReturnTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/korvane-return-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        link = dir + "/line";
        ASSERT_TRUE(pty.ok());
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string dir, link;
    testing::PtyPair pty;
};

TEST_F(LineReturnTest, APseudoTerminalByItsNumberNeverAndThroughALinkOnlyOnceTheLinkIsMadeAgain) {
    // By its number: never, whatever has that number now.
    const PathOrigin byNumber = pathOrigin(pty.slave().c_str());
    EXPECT_EQ(mayReopen(pty.slave().c_str(), byNumber), Reopen::Never);

    fs::create_symlink(pty.slave(), link);
    const PathOrigin throughLink = pathOrigin(link.c_str());
    // The link left behind points at a number that may be someone else's.
    EXPECT_EQ(mayReopen(link.c_str(), throughLink), Reopen::NotYet);
    fs::remove(link);
    EXPECT_EQ(mayReopen(link.c_str(), throughLink), Reopen::NotYet);
    fs::create_symlink(dir + "/nothing", link);  // made again, but leads nowhere
    EXPECT_EQ(mayReopen(link.c_str(), throughLink), Reopen::NotYet);
    fs::remove(link);
    fs::create_symlink(pty.slave(), link);  // made again for the board that is back
    EXPECT_EQ(mayReopen(link.c_str(), throughLink), Reopen::Now);
}

TEST_F(LineReturnTest, ADeviceThatIsNoPseudoTerminalIsOpenedAgainWhenItsPathLeadsToIt) {
    struct Case {
        const char* what;
        bool throughLink;
    };
    for (const Case& c : {Case{"the device's own path", false}, Case{"a link that stays", true}}) {
        SCOPED_TRACE(c.what);
        const std::string path = c.throughLink ? link : "/dev/null";
        if (c.throughLink) fs::create_symlink("/dev/null", link);
        const PathOrigin origin = pathOrigin(path.c_str());
        EXPECT_EQ(mayReopen(path.c_str(), origin), Reopen::Now);
        if (c.throughLink) {
            fs::remove(link);
            EXPECT_EQ(mayReopen(path.c_str(), origin), Reopen::NotYet);
        }
    }
    EXPECT_EQ(mayReopen((dir + "/ttyUSB0").c_str(), pathOrigin((dir + "/ttyUSB0").c_str())), Reopen::NotYet);
}

}  // namespace
}  // namespace korvane::platform::posix
