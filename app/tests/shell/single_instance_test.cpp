#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

using namespace quillmoor_lib::shell;
using namespace std::chrono_literals;

namespace {

bool close_on_exec(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// A data folder and a runtime folder of one session.
struct Places {
    testing_support::TempDir data;
    testing_support::TempDir runtime;
    InstancePlaces places() const { return {data.path(), runtime.path()}; }
};

TEST(SingleInstance, FirstStartHoldsTheLockListensAndSaysWhereInTheLock) {
    Places session;
    auto first = acquire_single_instance(session.places());
    ASSERT_TRUE(first) << first.error();
    auto* lock = std::get_if<InstanceLock>(&*first);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(close_on_exec(lock->listen_fd()));
    EXPECT_EQ(lock->accept_wake_requests(), 0);
    std::ifstream holder(session.data / "instance.lock");
    std::string pid;
    std::string socket;
    std::getline(holder, pid);
    std::getline(holder, socket);
    EXPECT_EQ(pid, std::to_string(getpid()));
    EXPECT_TRUE(socket.starts_with(session.runtime.path().string() + "/instance-")) << socket;
}

TEST(SingleInstance, SecondStartWakesTheFirstAlsoFromAnotherRuntimeFolder) {
    Places session;
    testing_support::TempDir other_runtime;
    auto first = acquire_single_instance(session.places());
    ASSERT_TRUE(first);
    auto& lock = std::get<InstanceLock>(*first);

    for (const auto& runtime : {session.runtime.path(), other_runtime.path()}) {
        auto second = std::async(std::launch::async, [&] {
            return acquire_single_instance(InstancePlaces{session.data.path(), runtime}, 5s);
        });
        int requests = 0;
        while (second.wait_for(10ms) != std::future_status::ready) {
            requests += lock.accept_wake_requests();
        }
        auto result = second.get();
        ASSERT_TRUE(result) << runtime << ": " << result.error();
        EXPECT_TRUE(std::holds_alternative<WokeRunningInstance>(*result)) << runtime;
        EXPECT_EQ(requests, 1) << runtime;
    }
}

TEST(SingleInstance, InstancesOfTwoDataFoldersShareARuntimeFolder) {
    Places first_session;
    testing_support::TempDir other_data;
    auto first = acquire_single_instance(first_session.places());
    auto second = acquire_single_instance(InstancePlaces{other_data.path(), first_session.runtime.path()});
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(std::holds_alternative<InstanceLock>(*second));
    // The second did not take the first's socket: a third start of the first data folder still wakes it.
    auto& lock = std::get<InstanceLock>(*first);
    auto third =
        std::async(std::launch::async, [&] { return acquire_single_instance(first_session.places(), 5s); });
    while (third.wait_for(10ms) != std::future_status::ready) {
        lock.accept_wake_requests();
    }
    auto woken = third.get();
    ASSERT_TRUE(woken) << woken.error();
    EXPECT_TRUE(std::holds_alternative<WokeRunningInstance>(*woken));
}

using Start = std::expected<std::variant<InstanceLock, WokeRunningInstance>, std::string>;

// A start on a thread of its own. One that hangs is left behind: it ends once the first instance's socket
// closes with the test.
std::future<Start> start_in_background(std::function<Start()> start) {
    std::packaged_task<Start()> task(std::move(start));
    auto result = task.get_future();
    std::thread(std::move(task)).detach();
    return result;
}

// A first instance whose event loop hangs never takes the requests of later starts, and they fill its
// socket's queue. Every later start, the 30th as the first and ten at once, is refused within its patience,
// naming the first; once the first's loop runs again, it answers the next start.
TEST(SingleInstance, AHungFirstInstanceRefusesEveryLaterStartInTimeAndAnswersOnceItRunsAgain) {
    Places session;
    auto first = acquire_single_instance(session.places());
    ASSERT_TRUE(first);
    auto& lock = std::get<InstanceLock>(*first);
    constexpr auto patience = 300ms;
    const auto start = [places = session.places()] { return acquire_single_instance(places, patience); };
    const std::string names_the_first = "another instance (process " + std::to_string(getpid()) + ") holds";
    const auto refused_in_time = [&](std::future<Start>& outcome) -> testing::AssertionResult {
        if (outcome.wait_for(patience + 2s) != std::future_status::ready) {
            return testing::AssertionFailure() << "still waiting after the patience and 2 s";
        }
        const Start result = outcome.get();
        if (result || result.error().find(names_the_first) == std::string::npos) {
            return testing::AssertionFailure() << (result ? "not refused" : result.error());
        }
        return testing::AssertionSuccess();
    };
    for (int number = 1; number <= 30; ++number) {
        auto outcome = start_in_background(start);
        ASSERT_TRUE(refused_in_time(outcome)) << "start " << number;
    }
    std::vector<std::future<Start>> together;
    for (int number = 0; number < 10; ++number) {
        together.push_back(start_in_background(start));
    }
    for (auto& outcome : together) {
        EXPECT_TRUE(refused_in_time(outcome));
    }

    EXPECT_GT(lock.accept_wake_requests(), 0);  // the loop runs again and takes what waited
    auto next =
        start_in_background([places = session.places()] { return acquire_single_instance(places, 30s); });
    while (next.wait_for(10ms) != std::future_status::ready) {
        lock.accept_wake_requests();
    }
    auto woken = next.get();
    ASSERT_TRUE(woken) << woken.error();
    EXPECT_TRUE(std::holds_alternative<WokeRunningInstance>(*woken));
}

TEST(SingleInstance, LockIsFreeAgainWhenTheFirstEnds) {
    Places session;
    {
        auto first = acquire_single_instance(session.places());
        ASSERT_TRUE(first);
    }
    auto again = acquire_single_instance(session.places(), 0ms);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(std::holds_alternative<InstanceLock>(*again));
}

// A socket that takes connections but never answers them: a first instance whose loop hangs.
int listen_without_answering(const std::filesystem::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 8), 0);
    return fd;
}

TEST(SingleInstance, AHolderThatDoesNotAnswerIsNamedAfterThePatience) {
    struct Case {
        const char* name;
        bool listens;
    } cases[] = {
        {"holder never listens (stuck while starting)", false},
        {"holder listens but never answers (its loop hangs)", true},
    };
    for (const auto& c : cases) {
        Places session;
        const auto socket_path = session.runtime / "stuck.sock";
        const int lock = open((session.data / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        const std::string holder = "4242\n" + socket_path.string() + "\n";
        ASSERT_EQ(write(lock, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
        const int listener = c.listens ? listen_without_answering(socket_path) : -1;

        const auto started = std::chrono::steady_clock::now();
        auto result = acquire_single_instance(session.places(), 300ms);
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().find("another instance (process 4242) holds"), std::string::npos)
            << c.name << ": " << result.error();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.name;
        if (listener >= 0) {
            close(listener);
        }
        close(lock);
    }
}

}  // namespace
