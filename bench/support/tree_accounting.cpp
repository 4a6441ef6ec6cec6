/*
 * Reads /proc and the per-process CPU clocks to measure the memory and CPU of process trees.
 * process_tree walks each task's children lists breadth-first. memory_of sums a process's smaps
 * lines into ProcessMemory parts, which describe_growth compares between two readings. A
 * TreeAccounting takes a first sample at construction that sets every thread's and process's
 * baseline; measure then samples every 250 ms until the window ends, and cost_of turns the last
 * counts less the baselines into shares of one core and wake-ups per second. Threads are keyed by
 * id and start time, so a reused id gets a new entry.
 */
#include "tree_accounting.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
// A thread that starts and ends between two samples is never seen; its CPU time shows only as
// unseen time.
constexpr auto sample_interval = std::chrono::milliseconds(250);

// Empty when the file cannot be read: a process or thread that ended between the listing and the read.
std::string read_file(const std::string& path) {
    try {
        std::ifstream file(path);
        // Reads to the end of the stream rather than by size, since /proc files report a size of
        // zero.
        return {std::istreambuf_iterator<char>(file), {}};
    } catch (const std::ios_base::failure&) {
        return {};  // the standard library throws on a read error (ESRCH) whatever the stream's mask says
    }
}

// The name labels the thread. The start time, in clock ticks since boot, tells a reused thread id
// from the thread that had it before.
struct Stat {
    std::string name;
    unsigned long long start_time = 0;
};

// A /proc stat record: the name in parentheses, then the start time (field 22).
std::optional<Stat> read_stat(const std::string& path) {
    const std::string text = read_file(path);
    const auto open = text.find('(');
    // The name may itself hold spaces and parentheses, so it runs from the first '(' to the last
    // ')'.
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
        return std::nullopt;
    }
    Stat stat{.name = text.substr(open + 1, close - open - 1)};
    // The offset close + 2 skips the ')' and the space after it, so the first word read is field
    // 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // A record with fewer than 22 fields leaves start_time at 0.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) {
            stat.start_time = std::stoull(field);
        }
    }
    return stat;
}

// The nanoseconds a thread ran, as the scheduler counts them (the first field of its schedstat).
long long thread_nanoseconds(const std::string& schedstat_path) {
    std::istringstream fields(read_file(schedstat_path));
    long long nanoseconds = 0;
    // An empty or unreadable file, such as that of a thread already gone, leaves 0.
    fields >> nanoseconds;
    return nanoseconds;
}

// The nanoseconds all threads of a process ran, those that ended included; none once it is gone.
std::optional<long long> process_nanoseconds(pid_t pid) {
    clockid_t clock{};
    timespec time{};
    // This fails for a process that no longer exists, giving nullopt rather than 0. Callers then
    // skip the process instead of subtracting its baseline from nothing.
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &time) != 0) {
        return std::nullopt;
    }
    return static_cast<long long>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Reads voluntary_ctxt_switches from a status file: the times the thread gave up the CPU itself. A
// missing line or file gives 0.
long wake_ups(const std::string& status_path) {
    std::istringstream status(read_file(status_path));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("voluntary_ctxt_switches:")) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return 0;
}

std::string process_name(pid_t pid) {
    std::string name = read_file(fmt::format("/proc/{}/comm", pid));
    // comm ends in a newline, which is dropped so the name can prefix thread names. A gone process
    // gives an empty name.
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

double per_second(long count, double seconds) {
    return static_cast<double>(count) / seconds;
}

double percent_of_core(long long nanoseconds, double seconds) {
    // For example, 5 000 000 ns over 2 s is 100 × 0.005 / 2 = 0.25 % of one core.
    return 100.0 * static_cast<double>(nanoseconds) / 1e9 / seconds;
}

}  // namespace

// The vector grows while it is walked, so every child found is later visited for its own children.
// An index is used because push_back would invalidate a range loop's iterators. A pid whose task
// directory is gone sets the error code and adds no children.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        std::error_code error;
        for (const auto& task :
             std::filesystem::directory_iterator(fmt::format("/proc/{}/task", tree[i]), error)) {
            // Each thread's children file lists the processes that thread started, so every thread
            // of a process is read.
            std::istringstream children(read_file((task.path() / "children").string()));
            pid_t child = 0;
            while (children >> child) {
                tree.push_back(child);
            }
        }
    }
    return tree;
}

namespace {

// Chooses which ProcessMemory part a mapping's private pages are added to.
enum class Mapping { heap, anonymous, shared_memory, file };

// The kind of a mapping by the path in its smaps header ("start-end perms offset dev inode [path]").
Mapping mapping_of(const std::string& header) {
    std::istringstream fields(header);
    std::string field;
    // Skips the five fixed fields. What remains after the spaces is the path, which may contain
    // spaces and is empty for an anonymous mapping.
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    std::string path;
    std::getline(fields >> std::ws, path);
    if (path == "[heap]") {
        return Mapping::heap;
    }
    // Other bracketed names, such as [stack], count as anonymous.
    if (path.empty() || path.starts_with('[')) {
        return Mapping::anonymous;
    }
    if (path.starts_with("/memfd:") || path.starts_with("/dev/shm/") || path.starts_with("/SYSV")) {
        return Mapping::shared_memory;
    }
    return Mapping::file;
}

// Returns a member pointer, so memory_of adds to any part with one statement. File pages go to
// file_written when dirty and to file_read when clean.
long ProcessMemory::*part_of(Mapping mapping, bool written) {
    switch (mapping) {
        case Mapping::heap:
            return &ProcessMemory::heap;
        case Mapping::anonymous:
            return &ProcessMemory::anonymous;
        case Mapping::shared_memory:
            return &ProcessMemory::shared_memory;
        case Mapping::file:
            break;
    }
    return written ? &ProcessMemory::file_written : &ProcessMemory::file_read;
}

ProcessMemory memory_of(pid_t pid) {
    ProcessMemory memory{.pid = pid, .name = process_name(pid)};
    std::istringstream smaps(read_file(fmt::format("/proc/{}/smaps", pid)));
    Mapping mapping = Mapping::anonymous;
    std::string line;
    while (std::getline(smaps, line)) {
        const auto first_space = line.find(' ');
        // Field lines begin with a key ending in ':', as in "Pss:   12 kB". A header begins with
        // an address range that has no colon, so any other line starts a new mapping.
        if (first_space == std::string::npos || line[first_space - 1] != ':') {
            mapping = mapping_of(line);  // a mapping's header; its fields follow
        } else if (line.starts_with("Pss:")) {
            // substr(4) leaves "   12 kB"; stol skips the spaces and stops before " kB".
            memory.pss += std::stol(line.substr(4));
        } else if (const bool clean = line.starts_with("Private_Clean:");
                   clean || line.starts_with("Private_Dirty:")) {
            const long kib = std::stol(line.substr(first_space));
            memory.private_total += kib;
            memory.*part_of(mapping, !clean) += kib;
        }
    }
    return memory;
}

double mb(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

}  // namespace

std::vector<ProcessMemory> memory_of(const std::vector<pid_t>& processes) {
    std::vector<ProcessMemory> memories;
    for (pid_t pid : processes) {
        memories.push_back(memory_of(pid));
    }
    return memories;
}

long pss_kib(const std::vector<pid_t>& processes) {
    long total = 0;
    for (const ProcessMemory& memory : memory_of(processes)) {
        total += memory.pss;
    }
    return total;
}

std::string describe_growth(const std::vector<ProcessMemory>& before,
                            const std::vector<ProcessMemory>& after) {
    // part is either a data member pointer or &ProcessMemory::held, and std::invoke reads both the
    // same way.
    auto total = [](const std::vector<ProcessMemory>& memories, auto part) {
        long sum = 0;
        for (const auto& memory : memories) {
            sum += std::invoke(part, memory);
        }
        return sum;
    };
    auto change = [](long from, long to) {
        // For example, 2048 to 3072 KiB prints "2.0 -> 3.0 MB: +1.0 MB".
        return fmt::format("{:.1f} -> {:.1f} MB: {:+.1f} MB", mb(from), mb(to), mb(to - from));
    };
    auto total_change = [&](auto part) { return change(total(before, part), total(after, part)); };
    std::string text =
        fmt::format("PSS {}; private (USS) {}; held (USS less the pages of files read) {}\n",
                    total_change(&ProcessMemory::pss), total_change(&ProcessMemory::private_total),
                    total_change(&ProcessMemory::held));
    // A process that started in between grew from nothing; one that ended is not listed.
    for (const ProcessMemory& to : after) {
        // Processes are matched by pid alone, so a pid reused by another process is compared
        // against the one that had it before.
        const auto found = std::ranges::find(before, to.pid, &ProcessMemory::pid);
        const ProcessMemory from = found == before.end() ? ProcessMemory{} : *found;
        text += fmt::format(
            "    {:16} held {} (heap {:+.1f}, anonymous {:+.1f}, shared memory {:+.1f}, files written "
            "{:+.1f}); files read {:+.1f}, PSS {:+.1f} MB\n",
            to.name, change(from.held(), to.held()), mb(to.heap - from.heap),
            mb(to.anonymous - from.anonymous), mb(to.shared_memory - from.shared_memory),
            mb(to.file_written - from.file_written), mb(to.file_read - from.file_read),
            mb(to.pss - from.pss));
    }
    return text;
}

// Reads each thread's stat, schedstat and status once and keeps no baseline. A thread whose stat
// record has no parentheses is left out.
std::map<pid_t, ThreadCounts> thread_counts(pid_t process) {
    std::map<pid_t, ThreadCounts> threads;
    const std::string prefix = process_name(process) + "/";
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator(fmt::format("/proc/{}/task", process), error)) {
        const std::string stat = read_file((task.path() / "stat").string());
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        long major_faults = 0;
        // Reads the fields from 3 onward and keeps field 12, the major fault count.
        for (int i = 3; i <= 12 && fields >> field; ++i) {
            if (i == 12) {
                major_faults = std::stol(field);
            }
        }
        // The map is keyed by the task directory's name, which is the thread id.
        threads[std::stoi(task.path().filename().string())] = {
            .name = prefix + stat.substr(open + 1, close - open - 1),
            .nanoseconds = thread_nanoseconds((task.path() / "schedstat").string()),
            .wake_ups = wake_ups((task.path() / "status").string()),
            .major_faults = major_faults};
    }
    return threads;
}

// trees_ holds one Tree per root, in the roots' order; measure answers in that order.
TreeAccounting::TreeAccounting(std::vector<pid_t> roots) {
    for (pid_t root : roots) {
        trees_.push_back({.root = root, .first_process_nanoseconds = {}, .threads = {}});
    }
    // Takes the first sample, so only what happens after construction is measured.
    sample(true);
}

void TreeAccounting::sample(bool first) {
    for (auto& tree : trees_) {
        for (auto& [key, thread] : tree.threads) {
            // Every known thread is marked ended, and the mark is cleared below if its task is
            // still listed. A thread gone by the last sample therefore keeps the counts of the
            // sample before.
            thread.ended = true;  // until seen again
        }
        for (pid_t pid : process_tree(tree.root)) {
            const auto process = process_nanoseconds(pid);
            if (!process) {
                continue;
            }
            // A process that starts inside the window counts from nothing.
            tree.first_process_nanoseconds.try_emplace(pid, first ? *process : 0);
            const std::string prefix = process_name(pid) + "/";
            std::error_code error;
            for (const auto& task :
                 std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
                const auto stat = read_stat((task.path() / "stat").string());
                if (!stat) {
                    continue;
                }
                const long long nanoseconds = thread_nanoseconds((task.path() / "schedstat").string());
                const long woken = wake_ups((task.path() / "status").string());
                const pid_t tid = std::stoi(task.path().filename().string());
                // Keyed by id and start time, so a thread that reuses an id inside the window gets
                // its own entry instead of the old thread's counts.
                auto [entry, added] = tree.threads.try_emplace({tid, stat->start_time});
                Thread& thread = entry->second;
                if (added) {
                    thread.name = prefix + stat->name;
                    if (first) {  // a thread that starts inside the window counts from nothing
                        thread.first_nanoseconds = nanoseconds;
                        thread.first_wake_ups = woken;
                    }
                }
                thread.nanoseconds = nanoseconds;
                thread.wake_ups = woken;
                thread.ended = false;
            }
        }
    }
}

std::vector<TreeCost> TreeAccounting::measure(std::chrono::seconds window) {
    const auto begin = Clock::now();
    const auto end = begin + window;
    // Samples run at fixed offsets from begin, so a slow sample does not shift later ones. A 1 s
    // window samples at 250, 500 and 750 ms, then once more after end.
    for (auto next = begin + sample_interval; next < end; next += sample_interval) {
        std::this_thread::sleep_until(next);
        sample(false);
    }
    std::this_thread::sleep_until(end);
    // The processes' totals at the end, before the last sample of their threads: whatever a thread spends
    // in between shows as its own time, never as unseen time below zero.
    std::vector<long long> process_totals;
    for (const auto& tree : trees_) {
        long long total = 0;
        for (const auto& [pid, first] : tree.first_process_nanoseconds) {
            if (const auto now = process_nanoseconds(pid)) {
                // A process that ended before this point adds nothing here, though its threads'
                // sampled time still counts in seen below.
                total += *now - first;
            }
        }
        process_totals.push_back(total);
    }
    sample(false);
    // The window is timed through the last sample, so it runs slightly longer than window.
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::vector<TreeCost> costs;
    for (std::size_t i = 0; i < trees_.size(); ++i) {
        TreeCost cost = cost_of(trees_[i], seconds);
        long long seen = 0;
        for (const auto& [key, thread] : trees_[i].threads) {
            seen += thread.nanoseconds - thread.first_nanoseconds;
        }
        // For example, 300 ms of process time against 250 ms seen in 2 s shows 2.5 % unseen. When
        // seen is larger, the result is clamped to 0.
        cost.unseen_cpu_percent = percent_of_core(std::max(0LL, process_totals[i] - seen), seconds);
        cost.cpu_percent += cost.unseen_cpu_percent;
        costs.push_back(std::move(cost));
    }
    return costs;
}

// Adds each thread's counts since its baseline to the tree's totals and to a sum per name. Threads
// sharing a name then show as one line that carries their count.
TreeCost TreeAccounting::cost_of(const Tree& tree, double seconds) const {
    TreeCost cost;
    struct Sum {
        long long nanoseconds = 0;
        long wake_ups = 0;
        int threads = 0;
        int ended = 0;
    };
    std::map<std::string, Sum> by_name;
    for (const auto& [key, thread] : tree.threads) {
        const long long nanoseconds = thread.nanoseconds - thread.first_nanoseconds;
        const long woken = thread.wake_ups - thread.first_wake_ups;
        // A name's first thread finds a zeroed Sum.
        Sum& sum = by_name[thread.name];
        sum.nanoseconds += nanoseconds;
        sum.wake_ups += woken;
        ++sum.threads;
        sum.ended += thread.ended ? 1 : 0;
        cost.cpu_percent += percent_of_core(nanoseconds, seconds);
        cost.wake_ups_per_second += per_second(woken, seconds);
        cost.ended_threads += thread.ended ? 1 : 0;
    }
    for (const auto& [name, sum] : by_name) {
        cost.threads.push_back({.name = name,
                                .cpu_percent = percent_of_core(sum.nanoseconds, seconds),
                                .wake_ups_per_second = per_second(sum.wake_ups, seconds),
                                .threads = sum.threads,
                                .ended = sum.ended});
    }
    // Sorted by CPU and then by wake-ups, both descending, which puts the costliest first.
    std::ranges::sort(cost.threads, [](const ThreadCost& a, const ThreadCost& b) {
        return std::tie(a.cpu_percent, a.wake_ups_per_second) >
               std::tie(b.cpu_percent, b.wake_ups_per_second);
    });
    return cost;
}

std::string describe(const TreeCost& cost, double min_cpu_percent) {
    std::string text = fmt::format(
        "{:.3f} % of one core, {:.1f} wake-ups/s ({} threads ended in the window; threads not seen: {:.3f} "
        "%)\n",
        cost.cpu_percent, cost.wake_ups_per_second, cost.ended_threads, cost.unseen_cpu_percent);
    for (const auto& thread : cost.threads) {
        // A name below min_cpu_percent is still listed if it wakes at least once every ten seconds
        // (0.1 per second).
        if (thread.cpu_percent >= min_cpu_percent || thread.wake_ups_per_second >= 0.1) {
            // The name is padded to 40 columns. An 's' is added when more than one thread shares
            // the name, and ", N ended" when any of them ended.
            text += fmt::format("    {:40} {:7.3f} %  {:6.1f} wake-ups/s  ({} thread{}{})\n", thread.name,
                                thread.cpu_percent, thread.wake_ups_per_second, thread.threads,
                                thread.threads == 1 ? "" : "s",
                                thread.ended > 0 ? fmt::format(", {} ended", thread.ended) : "");
        }
    }
    return text;
}

}  // namespace bench
