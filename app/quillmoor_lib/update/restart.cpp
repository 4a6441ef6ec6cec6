#include "quillmoor_lib/update/restart.hpp"

#include <linux/close_range.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace quillmoor_lib::update {

std::expected<void, std::string> restart_into(const std::filesystem::path& program,
                                              std::span<const std::string> arguments) {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    // Nothing of this process's files, sockets or locks may reach the new one, whether or not the library
    // that opened them asked for it.
    (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(argv.front(), argv.data());
    return std::unexpected(std::system_category().message(errno));
}

}  // namespace quillmoor_lib::update
