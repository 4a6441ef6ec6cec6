#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/store/store.hpp"
#include "shell/desktop_app.hpp"
#include "support/cpu_load.hpp"
#include "support/gtk_loop.hpp"
#include "support/notification_server.hpp"
#include "support/program_run.hpp"
#include "support/secret_service.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/whole_file.hpp"

using namespace std::chrono_literals;
using testing_support::ProgramRun;
using testing_support::run_until;
using testing_support::shown_main;
using testing_support::shown_windows;

namespace {

// A program of the same user that listens on a path and answers every connection by closing it, as the
// running program answers a start.
class ForeignListener {
  public:
    explicit ForeignListener(const std::filesystem::path& path)
        : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd_, 8), 0);
        answering_ = std::jthread([fd = fd_](std::stop_token stop) {
            while (!stop.stop_requested()) {
                pollfd ready{fd, POLLIN, 0};
                if (poll(&ready, 1, 100) > 0) {
                    close(accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
                }
            }
        });
    }
    ~ForeignListener() {
        answering_ = {};
        close(fd_);
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

  private:
    int fd_;
    std::jthread answering_;
};

// Tells when a file in a folder is opened, by any process, after the watch was made.
class OpeningWatch {
  public:
    OpeningWatch(const std::filesystem::path& folder, std::string name)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0);
    }
    ~OpeningWatch() { close(fd_); }
    OpeningWatch(const OpeningWatch&) = delete;
    OpeningWatch& operator=(const OpeningWatch&) = delete;

    // Whether it was opened since the last time this said so.
    bool opened() {
        alignas(inotify_event) char buffer[4096];
        bool found = false;
        for (ssize_t length; (length = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                found = found || (event->len > 0 && event->name == name_);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return found;
    }

  private:
    int fd_;
    std::string name_;
};

// Each test drives the real program's windows from the loop on its own thread.
class Startup : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(testing_support::init_gtk()); }
};

// Waits until the program's main window is shown.
bool main_shown() {
    return run_until([] { return shown_main().has_value(); });
}

// Closes the main window as its close button does, which only hides it, and waits until it is gone.
bool close_main() {
    if (auto main = shown_main()) {
        testing_support::request_close(main->id);
    }
    return run_until([] { return !shown_main(); });
}

// Ends a program the test started, and waits for its windows to go with it.
bool end_program(ProgramRun& program) {
    kill(program.pid(), SIGKILL);
    program.wait_exit(30s);
    return run_until([] { return !shown_main(); });
}

// The exit code of a start that ends within `bound`, while the loop turns: the test's notification server
// and tray answer only then, and a start may wait for them.
std::optional<int> exit_while_turning(ProgramRun& run, std::chrono::milliseconds bound) {
    std::optional<int> code;
    run_until([&] { return (code = run.wait_exit(0ms)).has_value(); }, bound);
    return code;
}

// How many notifications with this summary the user was shown.
std::ptrdiff_t told(const testing_support::NotificationServer& notifications, std::string_view summary) {
    return std::ranges::count_if(notifications.shown(),
                                 [&](const auto& shown) { return shown.summary == summary; });
}

// Waits until `text` (read again each turn, such as a log) holds `line`.
bool comes_to_hold(const std::function<std::string()>& text, const std::string& line,
                   std::chrono::milliseconds bound = 30s) {
    return run_until([&] { return text().find(line) != std::string::npos; }, bound);
}

TEST_F(Startup, ShowsMainWithThePageAndASecondStartWakesIt) {
    testing_support::TempDir home;
    ProgramRun first(home.path());
    ASSERT_TRUE(main_shown()) << first.error_output();
    ASSERT_TRUE(run_until([] { return testing_support::window_has_content(shown_main()->id); }));
    EXPECT_TRUE(std::filesystem::exists(home / ".local/state/eu.tarnwick.quillmoor/logs/Quillmoor.log"));
    EXPECT_TRUE(std::filesystem::exists(home / ".local/share/eu.tarnwick.quillmoor/calls.sqlite"));

    // Closing only hides; the program runs on.
    ASSERT_TRUE(close_main());
    EXPECT_TRUE(first.running());

    // A second start, also with "--autostart", wakes the first and ends.
    ProgramRun second(home.path(), {"--autostart"});
    EXPECT_EQ(second.wait_exit(30s), 0);
    ASSERT_TRUE(main_shown());
    EXPECT_TRUE(first.running());
}

TEST_F(Startup, AutostartShowsNoWindowAndTheTrayEndsTheProgram) {
    testing_support::TrayHost host;
    testing_support::TempDir home;
    // Started before with this version: a changed version would show "main" after an autostart too.
    std::filesystem::create_directories(home / ".config/eu.tarnwick.quillmoor");
    std::ofstream(home / ".config/eu.tarnwick.quillmoor/last-version")
        << quillmoor_lib::shell::app_version << "\n";
    ProgramRun program(home.path(), {"--autostart"});
    ASSERT_TRUE(run_until([&] { return !host.registered().empty(); })) << program.error_output();
    // The menu answers from the program's event loop, so set-up has finished by now.
    const auto menu = host.menu();
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_TRUE(shown_windows().empty());

    ASSERT_TRUE(host.activate());
    ASSERT_TRUE(main_shown());

    ASSERT_TRUE(host.click(menu[3].id));  // "Beenden"
    EXPECT_EQ(program.wait_exit(30s), 0);
}

TEST_F(Startup, AFailingSetUpStepEndsTheStartBeforeAnyWindow) {
    struct Case {
        const char* name;
        const char* blocked;  // made a file where a folder must be, or a folder where the database must be
        bool folder;
        const char* message;
    };
    const Case cases[] = {
        {"log folder cannot be made", ".local/state", false, "could not create the log folder"},
        {"data folder cannot be made", ".local/share", false, "could not create the data folder"},
        {"database cannot be opened", ".local/share/eu.tarnwick.quillmoor/calls.sqlite", true, ""},
    };
    for (const auto& c : cases) {
        testing_support::TempDir home;
        std::filesystem::create_directories((home / c.blocked).parent_path());
        if (c.folder) {
            std::filesystem::create_directories(home / c.blocked);
        } else {
            std::ofstream(home / c.blocked) << "in the way";
        }
        ProgramRun program(home.path());
        EXPECT_EQ(program.wait_exit(60s), 1) << c.name;
        EXPECT_NE(program.error_output().find(c.message), std::string::npos)
            << c.name << ": " << program.error_output();
        EXPECT_TRUE(shown_windows().empty()) << c.name;
    }
}

// The lock belongs to the data: starts of one user in two sessions (a desktop and an ssh shell, each with its
// own runtime folder) find each other, and the second wakes the first instead of running beside it.
TEST_F(Startup, ASecondStartFromAnotherSessionWakesTheFirst) {
    testing_support::TempDir home;
    ProgramRun first(home.path());
    ASSERT_TRUE(main_shown()) << first.error_output();
    ASSERT_TRUE(close_main());

    std::filesystem::create_directories(home / "ssh-runtime");
    std::filesystem::permissions(home / "ssh-runtime", std::filesystem::perms::owner_all);
    ProgramRun second(home.path(), {}, {{"XDG_RUNTIME_DIR", (home / "ssh-runtime").string()}});
    EXPECT_EQ(second.wait_exit(60s), 0) << second.error_output();
    ASSERT_TRUE(main_shown());
    EXPECT_TRUE(first.running());
}

// A first instance that hangs must not swallow later starts: each says who holds the lock and fails, on
// stderr and in the log, also past the requests that fill the hung instance's queue (it never takes them).
// Once the first runs again, the next start wakes it.
TEST_F(Startup, StartsThatGetNoAnswerSayWhoHoldsTheLockAndFailAndTheFirstAnswersOnceItRuns) {
    testing_support::TempDir home;
    ProgramRun first(home.path());
    ASSERT_TRUE(main_shown()) << first.error_output();
    ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);

    constexpr int together = 12;  // more than the queue holds
    std::vector<std::unique_ptr<ProgramRun>> starts;
    for (int number = 0; number < together; ++number) {
        starts.push_back(std::make_unique<ProgramRun>(home.path()));
    }
    const std::string holder = "process " + std::to_string(first.pid());
    for (const auto& start : starts) {
        const auto code = start->wait_exit(90s);
        ASSERT_TRUE(code.has_value()) << "a start waited for ever";
        EXPECT_NE(*code, 0);
        EXPECT_NE(start->error_output().find(holder), std::string::npos) << start->error_output();
    }
    const std::string logged = first.log();
    EXPECT_NE(logged.find("start refused: another instance (" + holder), std::string::npos) << logged;

    ASSERT_EQ(kill(first.pid(), SIGCONT), 0);
    ProgramRun next(home.path());
    EXPECT_EQ(next.wait_exit(60s), 0) << next.error_output();
    EXPECT_TRUE(first.running());
}

// Runtime folders are cleaned (at logout, and the shared temporary one by the system's cleaner) and a user
// may tidy the data folder while the program runs for weeks. The running program makes what was removed
// again, so a later start still wakes it, also one that came first and asks again and again meanwhile, and
// never runs beside it. Against a first instance that hangs, a start says that its socket is missing instead
// of calling it hung.
TEST_F(Startup, ASocketOrLockFileRemovedUnderTheRunningProgramIsMadeAgainAndTheNextStartWakesIt) {
    namespace fs = std::filesystem;
    testing_support::TempDir home;
    const auto runtime = home / "runtime/eu.tarnwick.quillmoor";
    const auto remove_sockets = [&] {
        for (const auto& entry : fs::directory_iterator(runtime)) {
            fs::remove(entry.path());
        }
    };
    const auto data = home / ".local/share/eu.tarnwick.quillmoor";
    ProgramRun first(home.path());
    ASSERT_TRUE(main_shown()) << first.error_output();
    struct Case {
        const char* name;
        std::function<void()> remove;
        // The program is held from the removal until the next start has opened the lock file: the start
        // finds the file not made again yet and asks again and again while the program looks after it.
        bool start_first;
    } cases[] = {
        {"socket removed", remove_sockets, false},
        {"runtime folder removed", [&] { fs::remove_all(runtime); }, false},
        {"lock file removed", [&] { fs::remove(data / "instance.lock"); }, false},
        {"socket removed, the start first", remove_sockets, true},
        {"runtime folder removed, the start first", [&] { fs::remove_all(runtime); }, true},
        {"lock file removed, the start first", [&] { fs::remove(data / "instance.lock"); }, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(close_main()) << c.name;
        if (c.start_first) {
            ASSERT_EQ(kill(first.pid(), SIGSTOP), 0) << c.name;
        }
        c.remove();
        OpeningWatch lock_file_opened(data, "instance.lock");
        ProgramRun next(home.path());
        if (c.start_first) {
            EXPECT_TRUE(run_until([&] { return lock_file_opened.opened(); })) << c.name;
            ASSERT_EQ(kill(first.pid(), SIGCONT), 0) << c.name;
        }
        EXPECT_EQ(next.wait_exit(60s), 0) << c.name << ": " << next.error_output();
        ASSERT_TRUE(main_shown()) << c.name;
        EXPECT_TRUE(first.running()) << c.name;
    }

    ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);
    remove_sockets();
    ProgramRun refused(home.path());
    EXPECT_EQ(refused.wait_exit(90s), 1);
    EXPECT_NE(refused.error_output().find(fmt::format("another instance (process {}) holds", first.pid())),
              std::string::npos)
        << refused.error_output();
    EXPECT_NE(refused.error_output().find("is missing"), std::string::npos) << refused.error_output();
    ASSERT_EQ(kill(first.pid(), SIGCONT), 0);
    ProgramRun woken(home.path());
    EXPECT_EQ(woken.wait_exit(60s), 0) << woken.error_output();
}

// What a user, a sync tool or a cleaner does to the running program's files, each to a program of its own.
// The program learns of each change from the system as it happens: a later start reaches it (and only it),
// and a start never runs beside it, also when its data folder was moved away or removed; then the start is
// refused, naming it, and the program shows its main window and tells the user that the folder is gone.
TEST_F(Startup, TheRunningProgramKeepsItsStartsThroughChangesToItsFiles) {
    namespace fs = std::filesystem;
    testing_support::NotificationServer notifications;
    ASSERT_TRUE(notifications.owns_name());
    const auto data_of = [](const testing_support::TempDir& home) {
        return home / ".local/share/eu.tarnwick.quillmoor";
    };
    const auto moved_of = [](const testing_support::TempDir& home) {
        return home / ".local/share/moved-away";
    };
    // The socket the lock file names: where the program listens now.
    const auto named_socket = [&](const testing_support::TempDir& home) {
        std::ifstream lock(data_of(home) / "instance.lock");
        std::string pid;
        std::string socket;
        std::getline(lock, pid);
        std::getline(lock, socket);
        return fs::path(socket);
    };
    std::optional<ForeignListener> foreign;
    using Change = std::function<void(const testing_support::TempDir&)>;
    struct Case {
        const char* name;
        Change change;
        bool refused;  // the start is refused and wakes the program, which tells the user
        Change undo;   // after which the next start reaches the program again
    } cases[] = {
        {"lock file emptied in place",
         [&](const auto& home) { std::ofstream(data_of(home) / "instance.lock", std::ios::trunc); },
         false,
         {}},
        {"socket path taken by a listener that answers anything",
         [&](const auto& home) {
             const auto socket = named_socket(home);
             fs::remove(socket);
             foreign.emplace(socket);
         },
         false,
         {}},
        {"socket path taken by a folder",
         [&](const auto& home) {
             const auto socket = named_socket(home);
             fs::remove(socket);
             fs::create_directory(socket);
         },
         false,
         {}},
        {"data folder moved away", [&](const auto& home) { fs::rename(data_of(home), moved_of(home)); }, true,
         [&](const auto& home) { fs::rename(moved_of(home), data_of(home)); }},
        {"data folder removed", [&](const auto& home) { fs::remove_all(data_of(home)); }, true, {}},
    };
    for (const auto& c : cases) {
        testing_support::TempDir home;
        ProgramRun first(home.path());
        ASSERT_TRUE(main_shown()) << c.name << ": " << first.error_output();
        ASSERT_TRUE(close_main()) << c.name;
        c.change(home);
        ProgramRun next(home.path());
        const auto code = next.wait_exit(60s);
        EXPECT_TRUE(code.has_value()) << c.name << ": a second instance runs";
        EXPECT_EQ(code, c.refused ? 1 : 0) << c.name << ": " << next.error_output();
        if (c.refused) {
            EXPECT_NE(
                next.error_output().find(fmt::format("another process (process {}) listens", first.pid())),
                std::string::npos)
                << c.name << ": " << next.error_output();
        }
        EXPECT_TRUE(main_shown()) << c.name << ": the program not woken";
        foreign.reset();
        if (c.refused) {
            const auto told = [&] {
                return std::ranges::any_of(notifications.shown(), [&](const auto& shown) {
                    return shown.summary == "Datenordner fehlt" &&
                           shown.body.starts_with(fmt::format(
                               "Der Datenordner {} wurde verschoben oder gelöscht.", data_of(home).string()));
                });
            };
            EXPECT_TRUE(run_until(told, 30s)) << c.name << ": the user was not told";
            const std::string logged = first.log();
            EXPECT_NE(
                logged.find(fmt::format("the data folder {} was moved or removed", data_of(home).string())),
                std::string::npos)
                << c.name << ": " << logged;
        }
        if (c.undo) {
            EXPECT_TRUE(close_main()) << c.name;
            c.undo(home);
            ProgramRun again(home.path());
            EXPECT_EQ(again.wait_exit(60s), 0) << c.name << ", undone: " << again.error_output();
            EXPECT_TRUE(main_shown()) << c.name << ", undone: not woken";
        }
        EXPECT_TRUE(first.running()) << c.name;
        // The program ends with its home, and its windows with it.
        EXPECT_TRUE(end_program(first)) << c.name;
    }
}

// Renaming a folder further up the data folder's path (`~/.local`) takes the data folder away as surely as
// moving the folder itself: the program notices, and while the folder is away nothing of the program makes
// any part of its path (neither a start that is refused nor the tray's manual recording), so that moving it
// back puts the folder where it was instead of beside what was made in its place.
TEST_F(Startup, AFolderMovedOnTheDataFoldersPathIsNoticedAndNothingIsMadeOnThePathWhileItIsAway) {
    namespace fs = std::filesystem;
    testing_support::NotificationServer notifications;
    ASSERT_TRUE(notifications.owns_name());
    testing_support::TrayHost host;
    struct Case {
        const char* name;
        const char* moved;  // below the home folder
        bool back;          // moved back at the end, and the next start wakes the program
    } cases[] = {
        {"~/.local renamed", ".local", false},
        {"data folder renamed", ".local/share/eu.tarnwick.quillmoor", true},
    };
    for (const auto& c : cases) {
        testing_support::TempDir home;
        const auto data = home / ".local/share/eu.tarnwick.quillmoor";
        const auto away = home / "away";
        // The program's log file moves with `~/.local`; a refused start may write one of its own in place.
        const auto log = [&] {
            std::string text;
            for (const auto& folder : {home / ".local/state", away / "state"}) {
                if (const auto file = folder / "eu.tarnwick.quillmoor/logs/Quillmoor.log"; fs::exists(file)) {
                    text += testing_support::read_file(file);
                }
            }
            return text;
        };
        const auto registered = host.registered().size();
        ProgramRun first(home.path());
        ASSERT_TRUE(run_until([&] {
            return host.registered().size() > registered && shown_main().has_value();
        })) << c.name
            << ": " << first.error_output();
        const auto menu = host.menu();
        ASSERT_EQ(menu.size(), 4u) << c.name;
        ASSERT_TRUE(close_main()) << c.name;
        const auto told_before = told(notifications, "Datenordner fehlt");

        fs::rename(home / c.moved, away);
        EXPECT_TRUE(run_until([&] { return told(notifications, "Datenordner fehlt") > told_before; }, 30s))
            << c.name << ": the user was not told";
        EXPECT_TRUE(comes_to_hold(log, fmt::format("the data folder {} was moved or removed", data.string())))
            << c.name << ": " << log();

        ProgramRun refused(home.path());
        EXPECT_EQ(refused.wait_exit(60s), 1) << c.name << ": " << refused.error_output();
        EXPECT_NE(
            refused.error_output().find(fmt::format("another process (process {}) listens", first.pid())),
            std::string::npos)
            << c.name << ": " << refused.error_output();
        EXPECT_TRUE(main_shown()) << c.name << ": the program not woken";
        ASSERT_TRUE(host.click(menu[1].id)) << c.name;  // "Aufnahme manuell starten"
        EXPECT_TRUE(comes_to_hold(log, "manual recording from tray failed", 60s)) << c.name << ": " << log();
        EXPECT_FALSE(fs::exists(data)) << c.name << ": made on the path of the data folder away";

        if (c.back) {
            std::error_code moved_back;
            fs::rename(away, home / c.moved, moved_back);
            EXPECT_FALSE(moved_back) << c.name << ": " << moved_back.message();
            // The next start comes once the instance has seen the folder back: a start in the moment before
            // that meets an instance that still takes its folder for gone.
            EXPECT_TRUE(comes_to_hold(log, fmt::format("the data folder {} is back", data.string())))
                << c.name << ": " << log();
            ProgramRun again(home.path());
            EXPECT_EQ(again.wait_exit(60s), 0) << c.name << ": " << again.error_output();
            EXPECT_TRUE(fs::exists(data / "calls.sqlite")) << c.name;
        }
        EXPECT_TRUE(first.running()) << c.name;
        ASSERT_TRUE(end_program(first)) << c.name;
    }
}

// A data folder moved to another file system and back is a new folder that holds copies of its files: the
// program knows it again by its store and takes it back, so that a start right after the move back wakes it
// and the tray's recording is stored, with one notification for the loss. A folder with another store put
// in its place is named as such and never written, and once the program's own folder is back it is taken
// back as well. (The other file system is the tmpfs of /dev/shm; the moves are made by mv, which copies
// between file systems and removes what it copied.)
TEST_F(Startup, ADataFolderBackFromAnotherFileSystemIsKnownByItsStoreAndAnotherStoreIsNamed) {
    namespace fs = std::filesystem;
    testing_support::NotificationServer notifications;
    ASSERT_TRUE(notifications.owns_name());
    testing_support::TrayHost host;
    testing_support::TempDir home;
    testing_support::TempDir elsewhere("/dev/shm");
    const auto device_of = [](const fs::path& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? info.st_dev : dev_t{0};
    };
    ASSERT_NE(device_of(home.path()), device_of(elsewhere.path())) << "/dev/shm is on the home's file system";
    const auto data = home / ".local/share/eu.tarnwick.quillmoor";
    const auto move = [](const fs::path& from, const fs::path& to) {
        return std::system(fmt::format("mv '{}' '{}'", from.string(), to.string()).c_str()) == 0;
    };
    const auto log = [&] {
        return testing_support::read_file(home / ".local/state/eu.tarnwick.quillmoor/logs/Quillmoor.log");
    };
    const auto back = fmt::format("the data folder {} is back", data.string());

    ProgramRun first(home.path());
    ASSERT_TRUE(run_until([&] { return !host.registered().empty() && shown_main().has_value(); }))
        << first.error_output();
    const auto menu = host.menu();
    ASSERT_EQ(menu.size(), 4u);
    ASSERT_TRUE(close_main());

    ASSERT_TRUE(move(data, elsewhere / "mine"));
    EXPECT_TRUE(run_until([&] { return told(notifications, "Datenordner fehlt") == 1; }, 30s)) << log();
    ASSERT_TRUE(move(elsewhere / "mine", data));
    {
        // At once, before the program may have looked.
        ProgramRun again(home.path());
        EXPECT_EQ(exit_while_turning(again, 60s), 0) << again.error_output() << log();
    }
    EXPECT_TRUE(main_shown()) << "the program not woken";
    EXPECT_TRUE(comes_to_hold(log, back)) << log();
    ASSERT_TRUE(host.click(menu[1].id));  // "Aufnahme manuell starten"
    EXPECT_TRUE(run_until([] { return testing_support::shown_window("Quillmoor", 300, 200).has_value(); }))
        << log();
    ASSERT_TRUE(host.click(menu[3].id));  // "Beenden"
    EXPECT_EQ(exit_while_turning(first, 60s), 0) << first.error_output();
    EXPECT_EQ(testing_support::RawDb(data / "calls.sqlite").rows("SELECT app, status FROM calls"),
              "Manuell|awaiting_decision");
    EXPECT_EQ(told(notifications, "Datenordner fehlt"), 1);
    EXPECT_EQ(told(notifications, "Aufnahme fehlgeschlagen"), 0) << log();

    ProgramRun second(home.path());
    ASSERT_TRUE(run_until([&] { return shown_main().has_value(); })) << second.error_output();
    ASSERT_TRUE(close_main());
    ASSERT_TRUE(move(data, elsewhere / "mine"));
    EXPECT_TRUE(run_until([&] { return told(notifications, "Datenordner fehlt") == 2; }, 30s)) << log();
    // Another store, as another installation of the program leaves it, put where the data folder was.
    const auto other = elsewhere / "other";
    fs::create_directory(other);
    {
        auto store = recorder_core::store::open_store(other / "calls.sqlite");
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->insert_call("other.exe", recorder_core::date_time::now_local(), "", ""));
    }
    ASSERT_TRUE(move(other, data));
    const auto named = [&] {
        return std::ranges::any_of(notifications.shown(), [&](const auto& shown) {
            return shown.summary == "Anderer Datenordner" &&
                   shown.body == fmt::format(
                                     "Im Datenordner {} liegt jetzt ein anderer Gesprächsspeicher als "
                                     "der, den Quillmoor geöffnet hat. Quillmoor speichert nichts "
                                     "darin, bis es neu gestartet wird.",
                                     data.string());
        });
    };
    EXPECT_TRUE(run_until(named, 30s)) << log();
    EXPECT_TRUE(comes_to_hold(log, fmt::format("the data folder {} holds another call store", data.string())))
        << log();
    {
        ProgramRun refused(home.path());
        EXPECT_EQ(exit_while_turning(refused, 60s), 1) << refused.error_output();
        EXPECT_NE(
            refused.error_output().find(fmt::format("another process (process {}) listens", second.pid())),
            std::string::npos)
            << refused.error_output();
    }
    EXPECT_EQ(testing_support::RawDb(data / "calls.sqlite").rows("SELECT app FROM calls"), "other.exe");
    EXPECT_EQ(told(notifications, "Anderer Datenordner"), 1);

    // The program's own folder back in place of the other one.
    ASSERT_TRUE(move(data, other));
    ASSERT_TRUE(move(elsewhere / "mine", data));
    EXPECT_TRUE(run_until(
        [&] {
            const std::string text = log();
            const auto last_back = text.rfind(back);
            return last_back != std::string::npos && last_back > text.find("holds another call store");
        },
        30s))
        << log();
    {
        ProgramRun again(home.path());
        EXPECT_EQ(exit_while_turning(again, 60s), 0) << again.error_output();
    }
    EXPECT_TRUE(second.running());
    ASSERT_TRUE(end_program(second));
}

// A notification service that takes a notification and does not answer it (it hangs, or is slow) holds up
// nothing of the program: a start meanwhile wakes it, as a start that a test made while its own service's
// loop stood still once found a program that answered only after the start had given up.
TEST_F(Startup, ANotificationServiceThatDoesNotAnswerKeepsNoStartWaiting) {
    namespace fs = std::filesystem;
    testing_support::NotificationServer notifications;
    ASSERT_TRUE(notifications.owns_name());
    testing_support::TrayHost host;
    testing_support::TempDir home;
    ProgramRun first(home.path(), {"--autostart"});
    ASSERT_TRUE(run_until([&] { return !host.registered().empty(); }, 60s)) << first.error_output();
    const auto menu = host.menu();
    ASSERT_EQ(menu.size(), 4u);

    notifications.hold_answers();
    // The tray's recording fails while the store cannot write, and the program says so in a notification.
    fs::create_directory(home / ".local/share/eu.tarnwick.quillmoor/calls.sqlite-journal");
    ASSERT_TRUE(host.click(menu[1].id));  // "Aufnahme manuell starten"
    ASSERT_TRUE(run_until([&] { return told(notifications, "Aufnahme fehlgeschlagen") > 0; }, 60s))
        << first.log();
    ProgramRun again(home.path());
    EXPECT_EQ(exit_while_turning(again, 60s), 0) << again.error_output();
    EXPECT_TRUE(main_shown()) << "the program not woken";

    notifications.answer_held();
    ASSERT_TRUE(host.click(menu[3].id));  // "Beenden"
    EXPECT_EQ(exit_while_turning(first, 30s), 0) << first.error_output();
}

// A folder that a tool moves back and forth: the program stays the one instance, and each start either wakes
// it or is refused in words that say why, never with a bare system error. The user is told of each loss once:
// not again by the starts that find the folder away, nor for each move of the tool.
TEST_F(Startup, ADataFolderMovedBackAndForthKeepsOneInstanceAndTellsOfEachLossOnce) {
    namespace fs = std::filesystem;
    testing_support::NotificationServer notifications;
    ASSERT_TRUE(notifications.owns_name());
    testing_support::TempDir home;
    const auto data = home / ".local/share/eu.tarnwick.quillmoor";
    const auto moved = home / ".local/share/moved-away";
    const auto told_lost = [&] { return told(notifications, "Datenordner fehlt"); };
    ProgramRun first(home.path());
    ASSERT_TRUE(main_shown()) << first.error_output();

    fs::rename(data, moved);
    ASSERT_TRUE(run_until([&] { return told_lost() == 1; }, 30s)) << "the user was not told";
    for (int start = 0; start < 3; ++start) {
        ProgramRun refused(home.path());
        EXPECT_EQ(refused.wait_exit(60s), 1) << refused.error_output();
    }
    fs::rename(moved, data);
    ASSERT_TRUE(
        comes_to_hold([&] { return first.log(); }, fmt::format("the data folder {} is back", data.string())))
        << first.log();
    // The next loss is told after what the starts of the first could have caused.
    fs::rename(data, moved);
    ASSERT_TRUE(run_until([&] { return told_lost() >= 2; }, 30s))
        << "the second loss was not told: " << first.log();
    EXPECT_EQ(told_lost(), 2);
    fs::rename(moved, data);

    std::jthread tool([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::error_code ignored;
            fs::rename(data, moved, ignored);
            fs::rename(moved, data, ignored);
        }
    });
    for (int start = 0; start < 20; ++start) {
        // The starts in one home write to one file: this start's words are what it added.
        const auto said_before = first.error_output().size();
        ProgramRun next(home.path());
        const auto code = next.wait_exit(60s);
        ASSERT_TRUE(code.has_value()) << "a second instance runs";
        const std::string said = next.error_output().substr(said_before);
        EXPECT_TRUE(code == 0 || said.find(fmt::format("another process (process {}) listens",
                                                       first.pid())) != std::string::npos)
            << said;
    }
    tool = {};
    ProgramRun last(home.path());
    EXPECT_EQ(last.wait_exit(60s), 0) << last.error_output();
    EXPECT_TRUE(first.running());
}

// The system's inotify instances used up when the program starts: it runs without a watch of its files and
// tries again, at each start that wakes it; once the system allows a watch, a socket removed after that is
// made again and the next start wakes the program.
TEST_F(Startup, AProgramStartedWithoutAWatchWatchesItsFilesOnceTheSystemAllowsIt) {
    namespace fs = std::filesystem;
    testing_support::TempDir home;
    // In a user namespace of its own, where no inotify instance is allowed until the test says so.
    ProgramRun first(home.path(), {}, {},
                     {"/usr/bin/unshare", "--user", "--map-current-user", "--", "/bin/sh", "-c",
                      "echo 0 > /proc/sys/user/max_inotify_instances && exec \"$0\" \"$@\""});
    ASSERT_TRUE(main_shown()) << first.error_output();
    EXPECT_NE(first.log().find("the single-instance files are not looked after"), std::string::npos)
        << first.log();
    const auto allow =
        fmt::format("nsenter --user --target {} /bin/sh -c 'echo 128 > /proc/sys/user/max_inotify_instances'",
                    first.pid());
    ASSERT_EQ(std::system(allow.c_str()), 0);
    ASSERT_TRUE(close_main());
    ProgramRun waking(home.path());
    EXPECT_EQ(waking.wait_exit(60s), 0) << waking.error_output();
    ASSERT_TRUE(main_shown());
    ASSERT_TRUE(close_main());

    for (const auto& entry : fs::directory_iterator(home / "runtime/eu.tarnwick.quillmoor")) {
        fs::remove(entry.path());
    }
    ProgramRun next(home.path());
    EXPECT_EQ(next.wait_exit(60s), 0) << next.error_output();
    EXPECT_TRUE(main_shown());
    EXPECT_TRUE(first.running());
}

// Another program holding the data folder's lock, with no instance running: the start says so, naming it,
// instead of calling it an instance that does not answer.
TEST_F(Startup, AStartNamesAnotherProgramThatLocksTheDataFolder) {
    testing_support::TempDir home;
    const auto data = home / ".local/share/eu.tarnwick.quillmoor";
    std::filesystem::create_directories(data);
    const int folder = open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    ProgramRun refused(home.path());
    EXPECT_EQ(refused.wait_exit(60s), 1);
    EXPECT_EQ(refused.error_output(),
              fmt::format("Quillmoor: the data folder {} is locked by process {}, but no instance holds its "
                          "lock file {}/instance.lock\n",
                          data.string(), getpid(), data.string()));
    close(folder);
    EXPECT_TRUE(shown_windows().empty());
}

// Private like the call audio, also when an earlier build left the folders and files open to others.
TEST_F(Startup, TheUsersFilesArePrivate) {
    testing_support::TempDir home;
    namespace fs = std::filesystem;
    const auto open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    const auto open_file =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    for (const char* folder : {".config/eu.tarnwick.quillmoor", ".local/share/eu.tarnwick.quillmoor",
                               ".cache/eu.tarnwick.quillmoor", ".local/state/eu.tarnwick.quillmoor"}) {
        fs::create_directories(home / folder);
        fs::permissions(home / folder, open_folder);
    }
    // The socket's folder, left open by an older build or another tool.
    fs::create_directories(home / "runtime/eu.tarnwick.quillmoor");
    fs::permissions(home / "runtime/eu.tarnwick.quillmoor", open_folder);
    for (const char* file :
         {".config/eu.tarnwick.quillmoor/last-version", ".local/share/eu.tarnwick.quillmoor/calls.sqlite"}) {
        std::ofstream(home / file) << (std::string_view(file).ends_with("last-version") ? "0.3.0\n" : "");
        fs::permissions(home / file, open_file);
    }
    ProgramRun program(home.path());
    ASSERT_TRUE(main_shown()) << program.error_output();

    struct Case {
        const char* path;
        fs::perms mode;
    } cases[] = {
        {".local/share/eu.tarnwick.quillmoor", fs::perms::owner_all},
        {".local/share/eu.tarnwick.quillmoor/calls.sqlite", fs::perms::owner_read | fs::perms::owner_write},
        {".local/share/eu.tarnwick.quillmoor/instance.lock", fs::perms::owner_read | fs::perms::owner_write},
        {".config/eu.tarnwick.quillmoor", fs::perms::owner_all},
        {".config/eu.tarnwick.quillmoor/last-version", fs::perms::owner_read | fs::perms::owner_write},
        {".cache/eu.tarnwick.quillmoor", fs::perms::owner_all},
        {".local/state/eu.tarnwick.quillmoor", fs::perms::owner_all},
        {".local/state/eu.tarnwick.quillmoor/logs", fs::perms::owner_all},
        {".local/state/eu.tarnwick.quillmoor/logs/Quillmoor.log",
         fs::perms::owner_read | fs::perms::owner_write},
        {"runtime/eu.tarnwick.quillmoor", fs::perms::owner_all},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fs::status(home / c.path).permissions() & fs::perms::all, c.mode) << c.path;
    }
}

// The program keeps its files in its own folders and nowhere beside them: the web engine kept caches and
// storage in folders of its own named after the program (".local/share/quillmoor" beside the data folder) and
// made them again whenever they were gone. Every path in the home folder after a start, pages shown and
// loaded again by a new web process, is one of the program's folders, inside one, or a parent of one, or one
// of the two files the desktop wants in its own places.
TEST_F(Startup, TheProgramMakesNothingOutsideItsFolders) {
    testing_support::TempDir home;
    ProgramRun program(home.path());
    ASSERT_TRUE(main_shown()) << program.error_output();
    ASSERT_TRUE(run_until([] { return testing_support::window_has_content(shown_main()->id); }));
    std::vector<pid_t> web_processes;
    ASSERT_TRUE(run_until([&] { return !(web_processes = program.web_processes()).empty(); }));
    for (pid_t pid : web_processes) {
        ASSERT_EQ(kill(pid, SIGKILL), 0);
    }
    ASSERT_TRUE(comes_to_hold([&] { return program.log(); }, "the page of window main has loaded", 90s))
        << program.log();

    namespace fs = std::filesystem;
    const std::vector<fs::path> own_places{
        ".config/eu.tarnwick.quillmoor", ".local/share/eu.tarnwick.quillmoor", ".cache/eu.tarnwick.quillmoor",
        ".local/state/eu.tarnwick.quillmoor", "runtime/eu.tarnwick.quillmoor",
        // The start at login, where the desktop looks for it.
        ".config/autostart/eu.tarnwick.quillmoor.desktop",
        // The sound server's key, which its client library makes where a session has none yet.
        ".config/pulse/cookie"};
    const auto within = [](const fs::path& inner, const fs::path& outer) {
        const auto [end, _] = std::ranges::mismatch(outer, inner);
        return end == outer.end();
    };
    std::string elsewhere;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        const fs::path path = entry.path().lexically_relative(home.path());
        const bool the_tests = path == "stdout.txt" || path == "stderr.txt";
        if (!the_tests && std::ranges::none_of(own_places, [&](const fs::path& own) {
                return within(path, own) || within(own, path);
            })) {
            elsewhere += path.string() + "\n";
        }
    }
    EXPECT_EQ(elsewhere, "");
}

// Threads that set-up starts (the credential clean-up, tasks that read a key) make GLib types while the UI
// thread creates the WebKit windows; when both set up types at once they can wait for each other for good.
// It showed in about one start of ten on a loaded machine, so the program is started fifty times beside a
// full CPU load with a Secret Service to talk to, and each start must show its main window. Several starts
// run at once, each in a home of its own and known by its window's process, so that they share the CPU with
// the load instead of queueing behind it one after another.
TEST_F(Startup, EveryStartBesideAFullCpuLoadShowsItsWindow) {
    testing_support::SecretService keyring;
    ASSERT_TRUE(keyring.ready());
    testing_support::CpuLoad load;
    constexpr int starts = 50;
    constexpr std::size_t at_once = 6;
    // Only catches a hang: a start that waits this long for its window never shows it.
    constexpr auto hang = 240s;
    struct Start {
        int number;
        std::chrono::steady_clock::time_point begun;
        std::unique_ptr<testing_support::TempDir> home;
        std::unique_ptr<ProgramRun> program;
    };
    const auto shows_main = [](const Start& start) {
        return std::ranges::any_of(shown_windows(), [&](const testing_support::ShownWindow& window) {
            return window.pid == start.program->pid() && window.title == "Quillmoor" &&
                   window.width == 1000 && window.height == 680;
        });
    };
    const auto hung = [&](const Start& start) {
        return std::chrono::steady_clock::now() - start.begun > hang;
    };
    std::vector<Start> running;
    int started = 0;
    while (started < starts || !running.empty()) {
        while (started < starts && running.size() < at_once) {
            auto home = std::make_unique<testing_support::TempDir>();
            auto program = std::make_unique<ProgramRun>(home->path());
            running.push_back(
                {++started, std::chrono::steady_clock::now(), std::move(home), std::move(program)});
        }
        ASSERT_TRUE(run_until(
            [&] { return std::ranges::any_of(running, shows_main) || std::ranges::any_of(running, hung); },
            hang + 10s));
        for (const auto& start : running) {
            ASSERT_FALSE(hung(start) && !shows_main(start))
                << "start " << start.number << " showed no window: " << start.program->error_output();
        }
        // A start whose window is shown ends; its program is killed and its home removed.
        std::erase_if(running, shows_main);
    }
}

}  // namespace
