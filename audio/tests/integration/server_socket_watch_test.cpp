// While the sound server does not answer, a new connection is tried only once its socket may have come: the
// watch of the socket's folder on a real folder, at the moments the test names.
#include "recorder_audio/platform/pulse/server_socket_watch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

using recorder_audio::platform::pulse::server_socket_path;
using recorder_audio::platform::pulse::ServerSocketWatch;
using namespace std::chrono_literals;

namespace {

// `start` is the clock's epoch. The tests only hand time points to the watch, so no real time has
// to pass, and each check sits at a fixed offset from this point.
const ServerSocketWatch::Clock::time_point start{};
// One second past the settling span after `start`: a refusal recorded at `start` counts as settled
// here. So the test expects `worth_trying(start + 1s)` true but `worth_trying(settled)` false.
const auto settled = start + ServerSocketWatch::settling + 1s;

// A socket bound at `path`, as a server makes it (left behind: a server that crashed leaves it too).
void bind_socket(const std::filesystem::path& path) {
    // Binding creates the socket file, and the descriptor is closed without `listen`, so a connect
    // to it is refused. A failing ASSERT here returns only from this helper, and the test goes on.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most `sizeof sun_path - 1` bytes leaves the last byte as the zero from
    // `address{}`, so the path stays terminated. A longer path is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

// The watch is given `pulse/native` inside a fresh temporary folder that nobody has made yet. Each
// test creates the folder, or not, itself. `dir` must come before `folder` and `watch`, which are
// built from it.
class RefusedServer : public testing::Test {
  protected:
    testing_support::TempDir dir;
    std::filesystem::path folder = dir / "pulse";
    ServerSocketWatch watch{folder / "native"};
};

}  // namespace

// A successful try keeps the watch willing, even long after it.
TEST_F(RefusedServer, AnAnsweringServerIsAlwaysWorthTrying) {
    EXPECT_TRUE(watch.worth_trying(start));
    watch.tried(true, start);
    EXPECT_TRUE(watch.worth_trying(settled));
}

TEST_F(RefusedServer, NoNewConnectionOnceTheRefusalSettledUntilTheSocketIsMade) {
    // The folder exists before the refusal is recorded, so its socket can be watched from the
    // first check.
    std::filesystem::create_directories(folder);
    watch.tried(false, start);
    EXPECT_TRUE(watch.worth_trying(start + 1s)) << "a socket may be made while the refusal settles";
    EXPECT_FALSE(watch.worth_trying(settled));
    std::ofstream(folder / "pid") << "1\n";
    EXPECT_FALSE(watch.worth_trying(settled + 1s)) << "another file of the folder tells nothing";

    bind_socket(folder / "native");
    EXPECT_TRUE(watch.worth_trying(settled + 2s));
    EXPECT_TRUE(watch.worth_trying(settled + 3s)) << "a socket bound but not listening yet refuses";
    // A new refusal starts a new settling span. At exactly `settling` after it, tries are already
    // turned down.
    watch.tried(false, settled + 3s);
    EXPECT_FALSE(watch.worth_trying(settled + 3s + ServerSocketWatch::settling));

    // Success ends the waiting: any later time is worth a try again.
    watch.tried(true, settled + 20s);
    EXPECT_TRUE(watch.worth_trying(settled + 60s));
}

TEST_F(RefusedServer, AStaleSocketReplacedByAServerIsTriedAgain) {
    std::filesystem::create_directories(folder);
    bind_socket(folder / "native");
    watch.tried(false, start);
    // A socket that was already there at the refusal does not keep the watch willing once the
    // refusal settled.
    EXPECT_FALSE(watch.worth_trying(settled));
    std::filesystem::remove(folder / "native");
    EXPECT_FALSE(watch.worth_trying(settled + 1s)) << "a socket removed brings no server";
    bind_socket(folder / "native");
    EXPECT_TRUE(watch.worth_trying(settled + 2s));
}

TEST_F(RefusedServer, TheSocketsFolderMadeLaterIsWatchedFromThen) {
    // The folder does not exist yet when the refusal is recorded.
    watch.tried(false, start);
    EXPECT_FALSE(watch.worth_trying(settled));
    std::filesystem::create_directories(folder);
    // Seeing the folder appear opens a new settling span, counted from the check that noticed it.
    EXPECT_TRUE(watch.worth_trying(settled + 1s)) << "the folder may hold the socket already";
    EXPECT_FALSE(watch.worth_trying(settled + 1s + ServerSocketWatch::settling));
    bind_socket(folder / "native");
    EXPECT_TRUE(watch.worth_trying(settled + 10s));
}

TEST_F(RefusedServer, TheSocketsFolderRemovedAndMadeAgainIsWatchedAgain) {
    std::filesystem::create_directories(folder);
    watch.tried(false, start);
    std::filesystem::remove(folder);
    EXPECT_TRUE(watch.worth_trying(settled)) << "its socket may be anywhere now";
    // The span opened by the removal, seen at `settled`, is expected to be over by `later`.
    const auto later = settled + ServerSocketWatch::settling;
    EXPECT_FALSE(watch.worth_trying(later));
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(watch.worth_trying(later + 1s));
    EXPECT_FALSE(watch.worth_trying(later + 1s + ServerSocketWatch::settling));
    bind_socket(folder / "native");
    EXPECT_TRUE(watch.worth_trying(later + 10s));
}

TEST_F(RefusedServer, TheSocketOfTheServerThatAnsweredIsWatched) {
    const auto other = dir / "system";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(other);
    // `served_by` follows a successful try and names the socket the client actually used. From
    // then on that socket is watched instead of the one given at construction.
    watch.tried(true, start);
    watch.served_by("unix:" + (other / "native").string());
    watch.tried(false, start);
    bind_socket(folder / "native");
    EXPECT_FALSE(watch.worth_trying(settled)) << "not the server's socket";
    bind_socket(other / "native");
    EXPECT_TRUE(watch.worth_trying(settled + 1s));
}

// Without a socket path only time counts. One second before `slow_retry` the watch still waits,
// and at exactly `slow_retry` it tries.
TEST(UnknownServerSocket, IsTriedAgainAfterTheSlowRetry) {
    ServerSocketWatch watch{std::nullopt};
    watch.tried(false, start);
    EXPECT_FALSE(watch.worth_trying(start + ServerSocketWatch::slow_retry - 1s));
    EXPECT_TRUE(watch.worth_trying(start + ServerSocketWatch::slow_retry));
}

// A server reached over TCP has no socket file to watch, so the watch falls back to the slow retry
// even though it has a local path.
TEST(UnknownServerSocket, ANetworkServerThatAnsweredIsTriedAgainAfterTheSlowRetry) {
    testing_support::TempDir dir;
    ServerSocketWatch watch{dir / "native"};
    watch.tried(true, start);
    watch.served_by("tcp:sound.example:4713");
    watch.tried(false, start);
    EXPECT_FALSE(watch.worth_trying(start + ServerSocketWatch::slow_retry - 1s));
    EXPECT_TRUE(watch.worth_trying(start + ServerSocketWatch::slow_retry));
}

// Each case sets or unsets the three variables and compares `server_socket_path()` with the
// expected path.
TEST(ServerSocketPath, IsTheOneTheClientLibraryConnectsTo) {
    struct Case {
        const char* pulse_server;  // nothing: unset
        const char* runtime_path;
        const char* runtime_dir;
        std::optional<std::filesystem::path> socket;
    };
    // `PULSE_SERVER` wins over the other two, as a `unix:` address or a bare absolute path. A TCP
    // address, two servers or a relative path give no path. Without it, the cases expect
    // `PULSE_RUNTIME_PATH/native`, then `XDG_RUNTIME_DIR/pulse/native`, then none.
    const Case cases[] = {
        {"unix:/srv/sound/native", nullptr, "/run/user/1", "/srv/sound/native"},
        {"/srv/sound/native", nullptr, nullptr, "/srv/sound/native"},
        {" {4f1e}unix:/srv/sound/native\n", nullptr, nullptr, "/srv/sound/native"},
        {"tcp:sound.example:4713", nullptr, "/run/user/1", std::nullopt},
        {"unix:/srv/a/native unix:/srv/b/native", nullptr, nullptr, std::nullopt},
        {"unix:native", nullptr, "/run/user/1", std::nullopt},
        {nullptr, "/run/sound", "/run/user/1", "/run/sound/native"},
        {nullptr, nullptr, "/run/user/1", "/run/user/1/pulse/native"},
        {"", nullptr, "/run/user/1", "/run/user/1/pulse/native"},
        {nullptr, nullptr, nullptr, std::nullopt},
    };
    const char* names[] = {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR"};
    // The three variables are saved here and restored at the end, so later tests of the process
    // see them as before. An empty optional means the variable was unset.
    std::optional<std::string> kept[3];
    for (int i = 0; i < 3; ++i) {
        if (const char* value = getenv(names[i])) {
            kept[i] = value;
        }
    }
    for (const Case& c : cases) {
        const char* values[] = {c.pulse_server, c.runtime_path, c.runtime_dir};
        for (int i = 0; i < 3; ++i) {
            // A null in the case unsets the variable; any other value overwrites it.
            values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        }
        EXPECT_EQ(server_socket_path(), c.socket)
            << "PULSE_SERVER=" << (c.pulse_server ? c.pulse_server : "(unset)");
    }
    for (int i = 0; i < 3; ++i) {
        kept[i] ? setenv(names[i], kept[i]->c_str(), 1) : unsetenv(names[i]);
    }
}
