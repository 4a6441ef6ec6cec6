#include "shell/instance/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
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

using Start = std::expected<std::variant<InstanceLock, WokeRunningInstance>, std::string>;

// A later start on a thread of its own while the running instance's event loop answers: the outcome, and how
// many requests the instance took.
std::pair<Start, int> start_while_answering(InstanceLock& lock, const InstancePlaces& places,
                                            std::chrono::milliseconds patience = 5s) {
    auto start = std::async(std::launch::async, [&] { return acquire_single_instance(places, patience); });
    int requests = 0;
    while (start.wait_for(10ms) != std::future_status::ready) {
        requests += lock.accept_wake_requests();
    }
    return {start.get(), requests};
}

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
        auto [result, requests] = start_while_answering(lock, InstancePlaces{session.data.path(), runtime});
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
    auto woken = start_while_answering(std::get<InstanceLock>(*first), first_session.places()).first;
    ASSERT_TRUE(woken) << woken.error();
    EXPECT_TRUE(std::holds_alternative<WokeRunningInstance>(*woken));
}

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
    auto woken = start_while_answering(lock, session.places(), 30s).first;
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

void remove_sockets(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_socket()) {
            std::filesystem::remove(entry.path());
        }
    }
}

// Runtime folders are cleaned and a user may tidy the data folder while the instance runs for weeks. Until
// the instance has made a removed file again, a later start neither runs beside it nor calls it hung, but
// says what it found; once made again, the next start wakes it, on the descriptor its event loop watches.
TEST(SingleInstance, ARemovedSocketOrLockFileIsMadeAgainAndTheNextStartWakesTheInstance) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const Places&)> remove;
        bool lock_file;  // removed with the rest: a start cannot learn who holds the data folder
    } cases[] = {
        {"socket removed", [](const Places& session) { remove_sockets(session.runtime.path()); }, false},
        {"runtime folder removed", [](const Places& session) { fs::remove_all(session.runtime / "own"); },
         false},
        {"lock file removed", [](const Places& session) { fs::remove(session.data / "instance.lock"); },
         true},
        {"both removed",
         [](const Places& session) {
             fs::remove(session.data / "instance.lock");
             fs::remove_all(session.runtime / "own");
         },
         true},
    };
    for (const auto& c : cases) {
        Places session;
        const auto runtime = session.runtime / "own";
        const SocketFolder socket_folder = [&]() -> std::expected<fs::path, std::string> {
            fs::create_directories(runtime);
            return runtime;
        };
        auto first = acquire_single_instance(InstancePlaces{session.data.path(), *socket_folder()});
        ASSERT_TRUE(first) << c.name << ": " << first.error();
        auto& lock = std::get<InstanceLock>(*first);
        const int watched = lock.listen_fd();
        ASSERT_EQ(lock.look_after(socket_folder).failure, "") << c.name << ": nothing to make again";

        c.remove(session);
        const auto before = acquire_single_instance(session.places(), 100ms);
        ASSERT_FALSE(before) << c.name << ": a second instance runs beside the first";
        // What a start says before the instance made the file again.
        const std::string refusal =
            c.lock_file
                ? fmt::format(
                      "the data folder {} is locked by process {}, but no instance holds its lock file {}",
                      session.data.path().string(), getpid(), (session.data / "instance.lock").string())
                : fmt::format("another instance (process {}) holds {} but its socket {}/instance-", getpid(),
                              (session.data / "instance.lock").string(), runtime.string());
        EXPECT_TRUE(before.error().starts_with(refusal) &&
                    (c.lock_file || before.error().ends_with(" is missing")))
            << c.name << ": " << before.error();

        const auto looked = lock.look_after(socket_folder);
        ASSERT_EQ(looked.failure, "") << c.name;
        EXPECT_FALSE(looked.folder_lost) << c.name;
        EXPECT_EQ(lock.listen_fd(), watched) << c.name;
        EXPECT_TRUE(close_on_exec(lock.listen_fd())) << c.name;
        auto [woken, requests] = start_while_answering(lock, session.places());
        ASSERT_TRUE(woken) << c.name << ": " << woken.error();
        EXPECT_TRUE(std::holds_alternative<WokeRunningInstance>(*woken)) << c.name;
        EXPECT_EQ(requests, 1) << c.name;
    }
}

// Another program of this user, in a process of its own (its credentials are those of the process that
// listens), that listens on `path` and answers every connection by closing it, as an instance answers a
// start.
class ForeignListener {
  public:
    explicit ForeignListener(const std::filesystem::path& path) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = listen_without_answering(path);
            (void)!write(ready[1], "!", 1);
            while (true) {
                close(accept(fd, nullptr, nullptr));
            }
        }
        char listening = 0;
        EXPECT_EQ(read(ready[0], &listening, 1), 1);
        close(ready[0]);
        close(ready[1]);
    }
    ~ForeignListener() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

std::filesystem::path named_socket(const Places& session) {
    std::ifstream holder(session.data / "instance.lock");
    std::string pid;
    std::string socket;
    std::getline(holder, pid);
    std::getline(holder, socket);
    return socket;
}

// What a user, a sync tool or another program does to the instance's files. Until the instance has looked
// after them, a start neither runs beside it nor takes another for it, but says what it found; once looked
// after, the next start wakes the instance and only it.
TEST(SingleInstance, AChangedLockFileOrATakenSocketPathIsLookedAfterAndTheNextStartWakesTheInstance) {
    namespace fs = std::filesystem;
    std::optional<ForeignListener> foreign;
    struct Case {
        const char* name;
        std::function<void(const Places&)> change;
        std::function<std::string(const Places&)> refusal;  // what a start says before the instance looked
    } cases[] = {
        {"lock file emptied in place",
         [](const Places& session) { std::ofstream(session.data / "instance.lock", std::ios::trunc); },
         [](const Places& session) {
             return fmt::format("another instance (process unknown) holds {} but does not answer",
                                (session.data / "instance.lock").string());
         }},
        {"socket path taken by a folder",
         [](const Places& session) {
             const auto socket = named_socket(session);
             fs::remove(socket);
             fs::create_directory(socket);
         },
         [](const Places& session) {
             return fmt::format("another instance (process {}) holds {} but does not answer", getpid(),
                                (session.data / "instance.lock").string());
         }},
        {"socket path taken by another program's listener that answers",
         [&](const Places& session) {
             const auto socket = named_socket(session);
             fs::remove(socket);
             foreign.emplace(socket);
         },
         [&](const Places& session) {
             return fmt::format(
                 "another instance (process {}) holds {} but process {} listens on its socket {}", getpid(),
                 (session.data / "instance.lock").string(), foreign->pid(), named_socket(session).string());
         }},
    };
    for (const auto& c : cases) {
        Places session;
        auto first = acquire_single_instance(session.places());
        ASSERT_TRUE(first) << c.name << ": " << first.error();
        auto& lock = std::get<InstanceLock>(*first);
        const int watched = lock.listen_fd();
        const SocketFolder socket_folder = [&]() -> std::expected<fs::path, std::string> {
            return session.runtime.path();
        };

        c.change(session);
        const auto before = acquire_single_instance(session.places(), 100ms);
        ASSERT_FALSE(before) << c.name << ": a start ran, or took another for the instance";
        EXPECT_EQ(before.error(), c.refusal(session)) << c.name;

        const auto looked = lock.look_after(socket_folder);
        EXPECT_EQ(looked.failure, "") << c.name;
        EXPECT_EQ(lock.listen_fd(), watched) << c.name;
        auto [woken, requests] = start_while_answering(lock, session.places());
        ASSERT_TRUE(woken) << c.name << ": " << woken.error();
        EXPECT_TRUE(std::holds_alternative<WokeRunningInstance>(*woken)) << c.name;
        EXPECT_EQ(requests, 1) << c.name;
        foreign.reset();
    }
}

// A data folder moved away or removed takes the lock with it: a start makes a new folder and takes its lock.
// It must not run beside the instance, which still listens: it is refused, naming the instance, and has asked
// it to show its window. The instance learns that its folder is gone and leaves the new one alone, and once
// its folder is back, the next start wakes it.
TEST(SingleInstance, AStartNeverRunsBesideAnInstanceWhoseDataFolderWasMovedOrRemoved) {
    namespace fs = std::filesystem;
    for (const bool moved : {true, false}) {
        const char* name = moved ? "moved away" : "removed";
        Places session;
        testing_support::TempDir elsewhere;
        auto first = acquire_single_instance(session.places());
        ASSERT_TRUE(first) << name << ": " << first.error();
        auto& lock = std::get<InstanceLock>(*first);
        const SocketFolder socket_folder = [&]() -> std::expected<fs::path, std::string> {
            return session.runtime.path();
        };
        const auto socket = named_socket(session);
        if (moved) {
            fs::rename(session.data.path(), elsewhere / "data");
        } else {
            fs::remove_all(session.data.path());
        }
        fs::create_directory(session.data.path());  // as the next start makes it

        EXPECT_TRUE(lock.look_after(socket_folder).folder_lost) << name;
        const auto refused = acquire_single_instance(session.places(), 100ms);
        ASSERT_FALSE(refused) << name << ": a second instance runs";
        EXPECT_TRUE(
            refused.error().starts_with(fmt::format("another process (process {}) listens on a socket of {}",
                                                    getpid(), session.data.path().string())))
            << name << ": " << refused.error();
        EXPECT_EQ(lock.accept_wake_requests(), 1) << name;
        EXPECT_TRUE(lock.look_after(socket_folder).folder_lost) << name;
        EXPECT_EQ(named_socket(session), "") << name << ": the instance wrote into the new folder";
        EXPECT_TRUE(fs::is_socket(socket)) << name;

        if (moved) {
            fs::remove_all(session.data.path());
            fs::rename(elsewhere / "data", session.data.path());
            EXPECT_FALSE(lock.look_after(socket_folder).folder_lost) << name;
            auto [woken, requests] = start_while_answering(lock, session.places());
            ASSERT_TRUE(woken) << name << ": " << woken.error();
            EXPECT_TRUE(std::holds_alternative<WokeRunningInstance>(*woken)) << name;
        }
    }
}

// A data folder moved to another file system and back is a new folder with copies of its files: a start in
// the moment before the instance has taken it back finds its locks free while the instance listens. It lets
// go of them and waits for the instance, which looks only once the start has asked it here, and then wakes
// it.
TEST(SingleInstance, AStartRightAfterTheDataFolderCameBackAsANewFolderWaitsForTheInstanceAndWakesIt) {
    namespace fs = std::filesystem;
    Places session;
    testing_support::TempDir elsewhere;
    auto first = acquire_single_instance(session.places());
    ASSERT_TRUE(first) << first.error();
    auto& lock = std::get<InstanceLock>(*first);
    const SocketFolder socket_folder = [&]() -> std::expected<fs::path, std::string> {
        return session.runtime.path();
    };
    fs::rename(session.data.path(), elsewhere / "data");
    fs::copy(elsewhere / "data", session.data.path(), fs::copy_options::recursive);
    fs::remove_all(elsewhere / "data");
    ASSERT_TRUE(lock.look_after(socket_folder).folder_lost);

    auto start =
        std::async(std::launch::async, [&] { return acquire_single_instance(session.places(), 30s); });
    int requests = 0;
    bool taken_back = false;
    while (start.wait_for(10ms) != std::future_status::ready) {
        requests += lock.accept_wake_requests();
        // Refused while the start still holds the locks.
        if (requests > 0 && !taken_back) {
            taken_back = lock.take_back_folder().has_value();
        }
    }
    const auto woken = start.get();
    ASSERT_TRUE(woken) << woken.error();
    EXPECT_TRUE(std::holds_alternative<WokeRunningInstance>(*woken));
    EXPECT_TRUE(taken_back);
    EXPECT_FALSE(lock.look_after(socket_folder).folder_lost);
}

TEST(SingleInstance, AnotherProgramLockingTheDataFolderIsNamed) {
    Places session;
    const int folder = open(session.data.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    const auto refused = acquire_single_instance(session.places(), 100ms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error(),
        fmt::format("the data folder {} is locked by process {}, but no instance holds its lock file {}",
                    session.data.path().string(), getpid(), (session.data / "instance.lock").string()));
    close(folder);
}

}  // namespace
