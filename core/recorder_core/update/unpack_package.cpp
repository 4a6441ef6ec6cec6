// Unpacking a package without trusting its entries' paths: every path is checked before anything is
// written, libarchive's disk writer refuses on its own to write through a link or to a name with "..", and
// links are made last, after their targets were checked to stay inside the folder without passing through
// another link. So no entry can write or point outside the folder, whatever order the archive lists them in.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "recorder_core/base/io_error.hpp"
#include "recorder_core/update/program_install.hpp"

namespace recorder_core::update {
namespace {

namespace fs = std::filesystem;

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryDeleter {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

// The disk writer has no folder of its own to write into: it would resolve relative names against the
// process's working folder, which a program with other threads must not change. So it is given absolute
// names inside the unpack folder (whose own path holds no link, see `unpack_package`), and the refusal of
// absolute names is the path check's here.
constexpr int secure_writes = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

UpdateError unpack_error(std::string_view what) {
    return UpdateError{fmt::format("das Paket kann nicht entpackt werden: {}", what)};
}

UpdateError bad_entry(std::string_view path, std::string_view why) {
    return UpdateError{fmt::format("das Paket enthält einen unzulässigen Eintrag ({}): {}", why, path)};
}

// The entry's path as components, "./" and a trailing "/" removed; none when it is absolute, empty or holds
// "..".
std::optional<std::vector<std::string>> safe_components(std::string_view path) {
    if (path.empty() || path.front() == '/') {
        return std::nullopt;
    }
    std::vector<std::string> components;
    while (!path.empty()) {
        auto end = path.find('/');
        std::string_view part = path.substr(0, end);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            components.emplace_back(part);
        }
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    }
    if (components.empty()) {
        return std::nullopt;
    }
    return components;
}

std::string joined(const std::vector<std::string>& components, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        path += (i == 0 ? "" : "/") + components[i];
    }
    return path;
}

struct Link {
    std::vector<std::string> path;
    std::string target;
};

// A link's target, read from the link's folder: relative, never above the package's folder, and not passing
// through another link of the package (where ".." would leave the folder the check assumed).
bool link_stays_inside(const Link& link, const std::set<std::string>& link_paths) {
    if (link.target.empty() || link.target.front() == '/') {
        return false;
    }
    std::vector<std::string> walk(link.path.begin(), link.path.end() - 1);
    std::string_view rest = link.target;
    while (!rest.empty()) {
        auto end = rest.find('/');
        std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (!walk.empty() && link_paths.contains(joined(walk, walk.size()))) {
            return false;  // a step beyond another link
        }
        if (part == "..") {
            if (walk.empty()) {
                return false;
            }
            walk.pop_back();
        } else {
            walk.emplace_back(part);
        }
    }
    return true;
}

UpdateError writer_error(archive* writer) {
    return unpack_error(archive_error_string(writer));
}

// Writes the entry at `at`: a folder (made as the process's mask of modes allows), a file with exactly the
// mode `file_mode` and the data that follows its header in `reader`, or a link. Missing folders above it are
// made on the way.
std::expected<void, UpdateError> write_entry(archive* writer, archive_entry* entry, const fs::path& at,
                                             archive* reader, mode_t file_mode) {
    const bool file = archive_entry_filetype(entry) == AE_IFREG;
    archive_entry_set_pathname(entry, at.c_str());
    archive_entry_set_perm(entry, file ? file_mode : 0777);
    if (archive_write_disk_set_options(writer, secure_writes | (file ? ARCHIVE_EXTRACT_PERM : 0)) !=
            ARCHIVE_OK ||
        archive_write_header(writer, entry) != ARCHIVE_OK) {
        return std::unexpected(writer_error(writer));
    }
    while (file) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK) {
            return std::unexpected(unpack_error(archive_error_string(reader)));
        }
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            return std::unexpected(writer_error(writer));
        }
    }
    if (archive_write_finish_entry(writer) != ARCHIVE_OK) {
        return std::unexpected(writer_error(writer));
    }
    return {};
}

// The entries of one package written into `folder` (a canonical path) as they come, links kept back until
// every other entry was written.
class Unpacker {
  public:
    Unpacker(archive* reader, archive* writer, fs::path folder)
        : reader_(reader), writer_(writer), folder_(std::move(folder)) {}

    // Checks the entry's path and type, then writes it (a folder or a file) or keeps it for later (a link).
    std::expected<void, UpdateError> add(archive_entry* entry) {
        const char* raw_path = archive_entry_pathname(entry);
        std::string shown = raw_path != nullptr ? raw_path : "?";
        auto components = raw_path != nullptr ? safe_components(raw_path) : std::nullopt;
        if (!components) {
            return std::unexpected(bad_entry(shown, "Pfad außerhalb des Pakets"));
        }
        std::string path = joined(*components, components->size());
        for (std::size_t depth = 1; depth < components->size(); ++depth) {
            if (link_paths_.contains(joined(*components, depth))) {
                return std::unexpected(bad_entry(shown, "Pfad durch eine Verknüpfung"));
            }
        }
        const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
        if (archive_entry_hardlink(entry) != nullptr) {
            return std::unexpected(bad_entry(shown, "harte Verknüpfung"));
        }
        switch (archive_entry_filetype(entry)) {
            case AE_IFDIR:
                entry_paths_.insert(path);
                return write_entry(writer_, entry, folder_ / path, reader_, mode);
            case AE_IFREG:
                if (!entry_paths_.insert(path).second) {
                    return std::unexpected(bad_entry(shown, "doppelter Eintrag"));
                }
                return write_entry(writer_, entry, folder_ / path, reader_, mode);
            case AE_IFLNK: {
                const char* link_target = archive_entry_symlink(entry);
                if (!entry_paths_.insert(path).second || link_target == nullptr) {
                    return std::unexpected(bad_entry(shown, "doppelter Eintrag"));
                }
                link_paths_.insert(path);
                links_.push_back(Link{std::move(*components), link_target});
                return {};
            }
            default:
                return std::unexpected(bad_entry(shown, "Gerätedatei oder anderer Sondertyp"));
        }
    }

    // The links kept back, each checked against every entry: nothing was written through one.
    std::expected<void, UpdateError> add_links() {
        for (const Link& link : links_) {
            std::string path = joined(link.path, link.path.size());
            for (const std::string& other : entry_paths_) {
                if (other.starts_with(path + "/")) {
                    return std::unexpected(bad_entry(other, "Pfad durch eine Verknüpfung"));
                }
            }
            if (!link_stays_inside(link, link_paths_)) {
                return std::unexpected(bad_entry(path, "Verknüpfung nach außerhalb des Pakets"));
            }
            std::unique_ptr<archive_entry, EntryDeleter> link_entry(archive_entry_new());
            if (!link_entry) {
                return std::unexpected(unpack_error("kein Speicher"));
            }
            archive_entry_set_filetype(link_entry.get(), AE_IFLNK);
            archive_entry_set_symlink(link_entry.get(), link.target.c_str());
            if (auto written = write_entry(writer_, link_entry.get(), folder_ / path, reader_, 0); !written) {
                return written;
            }
        }
        return {};
    }

  private:
    archive* reader_;
    archive* writer_;
    fs::path folder_;
    std::vector<Link> links_;
    std::set<std::string> entry_paths_;
    std::set<std::string> link_paths_;
};

// Everything under `folder` on disk before anyone may name it.
std::expected<void, UpdateError> sync_folder(const fs::path& folder, const fs::path& shown) {
    int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = opened >= 0 && ::syncfs(opened) == 0;
    if (opened >= 0) {
        ::close(opened);
    }
    if (!synced) {
        return std::unexpected(
            unpack_error(fmt::format("{}: {}", shown.string(), base::IoError::from_errno(errno).text)));
    }
    return {};
}

}  // namespace

std::expected<void, UpdateError> unpack_package(std::string_view package, const fs::path& into) {
    Reader reader(archive_read_new());
    if (!reader || archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
        archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
        archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
        return std::unexpected(unpack_error(reader ? archive_error_string(reader.get()) : "kein Speicher"));
    }
    Writer writer(archive_write_disk_new());
    if (!writer) {
        return std::unexpected(unpack_error("kein Speicher"));
    }
    // The writer checks every step of a name from the root for links: the folder's own path is taken
    // without any.
    std::error_code error;
    const fs::path folder = fs::canonical(into, error);
    if (error) {
        return std::unexpected(unpack_error(fmt::format("{}: {}", into.string(), error.message())));
    }
    Unpacker unpacker(reader.get(), writer.get(), folder);
    archive_entry* entry = nullptr;
    while (true) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK) {
            return std::unexpected(unpack_error(archive_error_string(reader.get())));
        }
        if (auto added = unpacker.add(entry); !added) {
            return added;
        }
    }
    if (auto added = unpacker.add_links(); !added) {
        return added;
    }
    // Folders get their final modes here.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return std::unexpected(writer_error(writer.get()));
    }
    return sync_folder(folder, into);
}

}  // namespace recorder_core::update
