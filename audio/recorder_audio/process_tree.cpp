/*
 * Credits a process to a program by climbing its parent chain in one process snapshot. `root_of`
 * climbs through parents that share the executable name, and `attribute_session_process` lets a
 * known helper climb through other helpers to a main program first.
 */
#include "recorder_audio/process_tree.hpp"

#include "recorder_core/base/ascii_case.hpp"

#include <algorithm>
#include <set>

namespace recorder_audio::process_tree {
namespace {

// Upper bound on parent hops in either climb, so a very deep chain ends after 64 steps.
constexpr int max_steps = 64;

}  // namespace

bool name_in_table(std::string_view name, std::span<const std::string_view> table) {
    return std::ranges::any_of(
        table, [&](std::string_view entry) { return recorder_core::base::ascii_iequals(name, entry); });
}

// A pid missing from the snapshot is its own root. The climb stops at a missing parent, a parent
// with another name, or a pid already seen. Example: 10 (a.exe) whose parent is 7 (a.exe) whose
// parent is 3 (b.exe) gives 7.
std::uint32_t root_of(const ProcessTree& tree, std::uint32_t pid) {
    const platform::ProcessEntry* start = tree.find(pid);
    if (start == nullptr) {
        return pid;
    }
    const std::string& start_name = start->exe_name;  // entries stay where they are while the tree grows
    std::uint32_t current = pid;
    std::uint32_t parent = start->parent_pid;
    std::set<std::uint32_t> visited{pid};
    for (int step = 0; step < max_steps; ++step) {
        const platform::ProcessEntry* entry = tree.find(parent);
        if (entry == nullptr || !recorder_core::base::ascii_iequals(entry->exe_name, start_name) ||
            !visited.insert(parent).second) {
            break;
        }
        current = parent;
        parent = entry->parent_pid;
    }
    return current;
}

std::pair<std::string, std::uint32_t> attribute_session_process(platform::AudioSystem& system,
                                                                const ProcessTree& tree, std::uint32_t pid,
                                                                const std::string& file_name) {
    // Any name outside the satellite table skips the climb and is credited to itself.
    if (name_in_table(file_name, satellite_processes)) {
        std::uint32_t current = pid;
        std::set<std::uint32_t> visited{pid};
        for (int step = 0; step < max_steps; ++step) {
            const platform::ProcessEntry* entry = tree.find(current);
            if (entry == nullptr) {
                break;
            }
            std::uint32_t parent = entry->parent_pid;
            const platform::ProcessEntry* parent_entry = tree.find(parent);
            if (parent_entry == nullptr) {
                break;
            }
            auto child_created = system.creation_time(current);
            auto parent_created = system.creation_time(parent);
            // A missing creation time on either side ends the climb, as does a parent that is not
            // strictly older.
            if (!child_created || !parent_created || !(*parent_created < *child_created) ||
                !visited.insert(parent).second) {
                break;
            }
            const std::string& parent_name = parent_entry->exe_name;
            if (name_in_table(parent_name, main_programs)) {
                return {parent_name, root_of(tree, parent)};
            }
            if (!name_in_table(parent_name, satellite_processes)) {
                break;
            }
            current = parent;
        }
    }
    // A satellite that reaches no main program keeps its own name and root.
    return {file_name, root_of(tree, pid)};
}

}  // namespace recorder_audio::process_tree
