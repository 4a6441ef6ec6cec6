#pragma once
// The kernel's accounting of a process tree over a window of time, thread by thread: CPU time (in
// nanoseconds, from the scheduler) and wake-ups (the times a thread went to sleep of its own accord; a thread
// preempted by the machine's load is not woken) of every thread that ran in the window, also of the threads
// that started or ended inside it. A thread's counts vanish with it, so the tree is sampled every quarter
// second and an ended thread keeps its last sample; the few wake-ups a thread has between its last sample and
// its end are lost, while its CPU time is not: the processes' own CPU clocks keep the time of their ended
// threads, and what no sampled thread accounts for is shown as "threads not seen".
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The process and all its descendants.
std::vector<pid_t> process_tree(pid_t root);

// Proportional set size of the processes in KiB.
long pss_kib(const std::vector<pid_t>& processes);

// The memory of one process in KiB. PSS shares each page among the processes that map it, so it moves as
// other processes (other WebKit programs on the machine) come and go. Its private pages (USS) are mapped by
// it alone, but the pages of a library read by no other process count as private too and leave it as soon as
// another process maps that library. What the process holds itself and no other process moves is its private
// memory less those: the pages it wrote or allocated ("held"), split by where they are mapped.
struct ProcessMemory {
    pid_t pid = 0;
    std::string name;
    long pss = 0;
    long private_total = 0;  // USS
    long heap = 0;           // the C heap ([heap]; large blocks are anonymous mappings)
    long anonymous = 0;      // other anonymous mappings: allocator arenas, the script engine's heap, stacks
    long shared_memory = 0;  // memory files shared with another process (memfd, /dev/shm)
    long file_written = 0;   // written or relocated pages of mapped files (libraries' data)
    long file_read = 0;      // pages of mapped files no other process maps at the moment

    long held() const { return private_total - file_read; }
};

// Each of the processes, in their order; one that is gone counts nothing.
std::vector<ProcessMemory> memory_of(const std::vector<pid_t>& processes);

// The totals of the tree: PSS, USS and held memory before and after, and each process's held memory and
// its parts that moved, one line each.
std::string describe_growth(const std::vector<ProcessMemory>& before,
                            const std::vector<ProcessMemory>& after);

// What the kernel has counted for one thread since it started.
struct ThreadCounts {
    std::string name;  // "process/thread", as the kernel names them
    long long nanoseconds = 0;
    long wake_ups = 0;
    long major_faults = 0;  // pages it had to wait for from the disk
};

// The threads of one process by thread id, as they are now.
std::map<pid_t, ThreadCounts> thread_counts(pid_t process);

struct ThreadCost {
    std::string name;  // "process/thread", as the kernel names them
    double cpu_percent = 0;
    double wake_ups_per_second = 0;
    int threads = 0;  // how many threads of that name ran
    int ended = 0;    // how many of them ended in the window
};

struct TreeCost {
    double cpu_percent = 0;
    double wake_ups_per_second = 0;
    int ended_threads = 0;
    double unseen_cpu_percent = 0;    // CPU of threads that started and ended between two samples
    std::vector<ThreadCost> threads;  // by name, the costliest first
};

class TreeAccounting {
  public:
    // Starts the window: the trees under `roots` (one cost each) as they are now.
    explicit TreeAccounting(std::vector<pid_t> roots);

    // Samples the trees until `window` has passed and answers each tree's cost over it.
    std::vector<TreeCost> measure(std::chrono::seconds window);

  private:
    struct Thread {
        std::string name;
        long long first_nanoseconds = 0;
        long first_wake_ups = 0;
        long long nanoseconds = 0;
        long wake_ups = 0;
        bool ended = false;
    };
    struct Tree {
        pid_t root;
        std::map<pid_t, long long> first_process_nanoseconds;  // the processes' totals, with ended threads
        std::map<std::pair<pid_t, unsigned long long>, Thread> threads;  // by thread id and start time
    };

    void sample(bool first);
    TreeCost cost_of(const Tree& tree, double seconds) const;

    std::vector<Tree> trees_;
};

// One line of the tree's total and a line per costly thread name, indented.
std::string describe(const TreeCost& cost, double min_cpu_percent = 0.005);

}  // namespace bench
