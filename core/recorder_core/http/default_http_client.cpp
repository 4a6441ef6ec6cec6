#include "recorder_core/http/default_http_client.hpp"

#include "recorder_core/base/ascii_case.hpp"
#include "recorder_core/base/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/http/http_syntax.hpp"
#include "recorder_core/platform/file_io.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace recorder_core::http {
namespace {

constexpr long max_redirects = 10;
// Connection caches kept for later transfers: the program rarely runs more transfers at once.
constexpr std::size_t max_idle_caches = 4;
// File parts are streamed in chunks no larger than this, so a recording is never held in memory whole.
constexpr std::size_t file_chunk_size = 4096;
// How long one wait for socket activity may last before the transfer loop looks at its time-outs again.
constexpr int poll_interval_ms = 1000;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl's global state is set up once, before the first client, and never torn down.
bool init_curl_once() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// The content of one file part, read from an open file while the body is sent. The file closes with the
// source, so a request that ends in any way closes every file it opened.
class FileSource {
  public:
    static std::expected<std::unique_ptr<FileSource>, HttpError> open(const std::filesystem::path& path) {
        auto file = platform::open_file(path, platform::OpenMode::Read);
        if (!file) {
            return std::unexpected(HttpError::io(fmt::format("{}: {}", path.string(), file.error().text)));
        }
        return std::unique_ptr<FileSource>(new FileSource(std::move(*file), path));
    }

    // The length of a regular file; -1 (sent without a length known in advance) for anything else or when
    // it cannot be asked for.
    curl_off_t size() const {
        const auto length = platform::regular_file_size(file_.get());
        return length ? static_cast<curl_off_t>(*length) : -1;
    }

    const std::optional<std::string>& read_fault() const { return read_fault_; }

    static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* arg) {
        auto* self = static_cast<FileSource*>(arg);
        const std::size_t wanted = std::min(size * count, file_chunk_size);
        auto got = platform::read_some(self->file_.get(), {reinterpret_cast<std::uint8_t*>(buffer), wanted});
        if (!got) {
            self->read_fault_ = fmt::format("error reading {}: {}", self->path_.string(), got.error().text);
            return CURL_READFUNC_ABORT;
        }
        return *got;
    }

    // Used when the body has to be sent again, after a redirect that keeps the method. libcurl only ever
    // seeks from the start.
    static int seek(void* arg, curl_off_t offset, int origin) {
        auto* self = static_cast<FileSource*>(arg);
        if (origin != SEEK_SET || offset < 0) {
            return CURL_SEEKFUNC_CANTSEEK;
        }
        return platform::seek_to(self->file_.get(), static_cast<std::uint64_t>(offset)) ? CURL_SEEKFUNC_OK
                                                                                        : CURL_SEEKFUNC_FAIL;
    }

  private:
    FileSource(platform::FileDescriptor file, std::filesystem::path path)
        : file_(std::move(file)), path_(std::move(path)) {}
    platform::FileDescriptor file_;
    std::filesystem::path path_;
    std::optional<std::string> read_fault_;
};

// The answer's body so far, refused once it grows past a bound no real answer comes near, so an endless
// answer ends the request instead of taking the memory. The memory it takes stays near the body's size: an
// announced length is reserved once (and one beyond the bound refused before anything is kept), an
// unannounced body is kept in blocks that are joined, and freed one by one, at the end. A growing single
// buffer would double its capacity on the way and cost up to twice the bound.
struct BoundedBody {
    static constexpr std::size_t block_bytes = std::size_t{1} << 20;

    std::vector<std::string> blocks;
    std::size_t size = 0;
    std::size_t limit = 0;  // set with the transfer's other options
    bool too_large = false;
    CURL* easy = nullptr;  // the transfer, to ask for the answer's head
    const std::function<void(const BodyChunk&)>* on_chunk = nullptr;  // the request's, when it has one

    std::string take() {
        if (blocks.size() == 1) {
            return std::move(blocks.front());
        }
        std::string whole;
        whole.reserve(size);
        for (auto& block : blocks) {
            whole += block;
            std::string().swap(block);
        }
        return whole;
    }
};

std::optional<std::uint64_t> announced_length(CURL* easy) {
    curl_off_t announced = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    return announced >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(announced))
                          : std::nullopt;
}

void report_chunk(const BoundedBody& body, std::size_t length) {
    long status = 0;
    curl_easy_getinfo(body.easy, CURLINFO_RESPONSE_CODE, &status);
    (*body.on_chunk)(BodyChunk{
        .status = static_cast<std::uint16_t>(status),
        .length = length,
        .announced_length = announced_length(body.easy),
    });
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* arg) {
    auto* body = static_cast<BoundedBody*>(arg);
    const std::size_t length = size * count;
    if (body->blocks.empty()) {
        const auto announced = announced_length(body->easy);
        if (announced && *announced > body->limit) {
            body->too_large = true;
            return 0;  // ends the transfer with a write error
        }
        body->blocks.emplace_back().reserve(announced ? static_cast<std::size_t>(*announced)
                                                      : BoundedBody::block_bytes);
    }
    if (length > body->limit - body->size) {
        body->too_large = true;
        return 0;
    }
    for (std::size_t kept = 0; kept < length;) {
        std::string& block = body->blocks.back();
        const std::size_t room = block.capacity() - block.size();
        if (room == 0) {
            body->blocks.emplace_back().reserve(BoundedBody::block_bytes);
            continue;
        }
        const std::size_t piece = std::min(room, length - kept);
        block.append(data + kept, piece);
        kept += piece;
    }
    body->size += length;
    if (body->on_chunk != nullptr && *body->on_chunk) {
        report_chunk(*body, length);
    }
    return length;
}

bool has_header(const HttpRequest& request, std::string_view wanted) {
    return std::ranges::any_of(request.headers,
                               [&](const auto& header) { return base::ascii_iequals(header.first, wanted); });
}

bool append_header(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        return false;
    }
    // `grown` is the head of the whole list (the old head when there was one): own it once, not twice.
    (void)list.release();
    list.reset(grown);
    return true;
}

// Everything one transfer owns; it lives until the transfer has ended.
struct Transfer {
    Easy easy;
    Slist headers;
    Mime form;
    std::vector<std::unique_ptr<FileSource>> files;
    BoundedBody body;
    std::array<char, CURL_ERROR_SIZE> error_text{};
};

std::optional<HttpError> check_url(const std::string& url) {
    Url parsed(curl_url());
    if (!parsed) {
        return HttpError::network("cannot parse the address");
    }
    if (url.find('\0') != std::string::npos) {
        return HttpError::network(curl_url_strerror(CURLUE_MALFORMED_INPUT));
    }
    if (CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
        return HttpError::network(curl_url_strerror(code));
    }
    return std::nullopt;
}

std::optional<HttpError> add_headers(Transfer& transfer, const HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
        // The names and values are not echoed: a value may be a credential.
        if (!is_valid_header_name(name)) {
            return HttpError::network("invalid HTTP header name");
        }
        if (!is_valid_header_value(value)) {
            return HttpError::network(fmt::format("invalid HTTP header value for {}", name));
        }
        // libcurl reads "Name:" with nothing after it as "remove this header"; "Name;" sends it empty.
        bool blank = std::ranges::all_of(value, [](char c) { return c == ' ' || c == '\t'; });
        if (!append_header(transfer.headers, blank ? name + ";" : name + ": " + value)) {
            return HttpError::network("out of memory");
        }
    }
    return std::nullopt;
}

std::optional<HttpError> add_form(Transfer& transfer, const MultipartBody& body) {
    transfer.form.reset(curl_mime_init(transfer.easy.get()));
    for (const auto& form_part : body.parts) {
        curl_mimepart* part = curl_mime_addpart(transfer.form.get());
        if (const auto* text = std::get_if<TextPart>(&form_part)) {
            curl_mime_name(part, text->name.c_str());
            curl_mime_data(part, text->value.data(), text->value.size());
            continue;
        }
        const auto& file = std::get<FilePart>(form_part);
        auto source = FileSource::open(file.path);
        if (!source) {
            return source.error();
        }
        if (auto fault = mime_type_fault(file.mime)) {
            return HttpError::io(fmt::format("ungültiger MIME-Typ {}: {}", file.mime, *fault));
        }
        curl_mime_name(part, file.name.c_str());
        curl_mime_filename(part, file.file_name.c_str());
        curl_mime_type(part, file.mime.c_str());
        curl_mime_data_cb(part, (*source)->size(), FileSource::read, FileSource::seek, nullptr,
                          source->get());
        transfer.files.push_back(std::move(*source));
    }
    curl_easy_setopt(transfer.easy.get(), CURLOPT_MIMEPOST, transfer.form.get());
    return std::nullopt;
}

// Attaches the body and sets the method. A body on a method other than POST is sent with that method's name.
std::optional<HttpError> add_body(Transfer& transfer, const HttpRequest& request) {
    CURL* easy = transfer.easy.get();
    bool has_body = !std::holds_alternative<EmptyBody>(request.body);
    if (const auto* json = std::get_if<JsonBody>(&request.body)) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json->text.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, json->text.c_str());
        if (!has_header(request, "Content-Type") &&
            !append_header(transfer.headers, "Content-Type: application/json")) {
            return HttpError::network("out of memory");
        }
    } else if (const auto* form = std::get_if<MultipartBody>(&request.body)) {
        if (auto fault = add_form(transfer, *form)) {
            return fault;
        }
    }
    switch (request.method) {
        case HttpMethod::Get:
            if (has_body) {
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
            } else {
                curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            }
            break;
        case HttpMethod::Post:
            if (!has_body) {
                // An empty POST: "Content-Length: 0" and no content type of libcurl's own.
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
                if (!has_header(request, "Content-Type") &&
                    !append_header(transfer.headers, "Content-Type:")) {
                    return HttpError::network("out of memory");
                }
            }
            break;
        case HttpMethod::Delete:
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
    }
    return std::nullopt;
}

// Runs the transfer on `multi`, which no other transfer uses meanwhile, so that a stop request can wake it
// at once.
std::optional<CURLcode> perform(CURL* easy, const Multi& multi, const std::stop_token& stop) {
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
        return CURLE_OUT_OF_MEMORY;
    }
    std::optional<CURLcode> result;
    {
        std::stop_callback wake(stop, [handle = multi.get()] { curl_multi_wakeup(handle); });
        while (!stop.stop_requested()) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_OUT_OF_MEMORY;
                break;
            }
            if (running == 0) {
                int queued = 0;
                CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
                result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result
                                                                            : CURLE_RECV_ERROR;
                break;
            }
            curl_multi_poll(multi.get(), nullptr, 0, poll_interval_ms, nullptr);
        }
    }
    curl_multi_remove_handle(multi.get(), easy);
    return stop.stop_requested() ? std::nullopt : result;
}

}  // namespace

// One configured libcurl client: its settings, the DNS answers and TLS sessions shared by every transfer it
// runs (libcurl takes the share's locks around each use), and its idle connection caches. A connection cache
// must never serve two threads at once, so each cache lives in a multi handle that one transfer at a time
// borrows from the idle list: a transfer reuses the connections its predecessors left there.
class DefaultHttpClient::Client {
  public:
    static std::unique_ptr<Client> create(bool follow_redirects, HttpLimits limits) {
        if (!init_curl_once()) {
            return nullptr;
        }
        auto client = std::unique_ptr<Client>(new Client(follow_redirects, limits));
        CURLSH* share = client->share_;
        if (share == nullptr || curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Client::lock) != CURLSHE_OK ||
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Client::unlock) != CURLSHE_OK ||
            curl_share_setopt(share, CURLSHOPT_USERDATA, client.get()) != CURLSHE_OK ||
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
            return nullptr;
        }
        return client;
    }

    ~Client() {
        idle_.clear();  // the multi handles go before the share their transfers used
        curl_share_cleanup(share_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    HttpResult send(const HttpRequest& request, const std::stop_token& stop) {
        Transfer transfer;
        transfer.easy.reset(curl_easy_init());
        if (!transfer.easy) {
            return std::unexpected(HttpError::network("cannot start a transfer"));
        }
        if (auto fault = check_url(request.url)) {
            return std::unexpected(*fault);
        }
        if (auto fault = add_headers(transfer, request)) {
            return std::unexpected(*fault);
        }
        if (auto fault = add_body(transfer, request)) {
            return std::unexpected(*fault);
        }
        configure(transfer, request);

        Multi connections = borrow_connections();
        if (!connections) {
            return std::unexpected(HttpError::network("cannot start a transfer"));
        }
        std::optional<CURLcode> code = perform(transfer.easy.get(), connections, stop);
        give_back(std::move(connections));
        if (!code) {
            return std::unexpected(HttpError::cancelled());
        }
        if (*code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
            return HttpResponse{static_cast<std::uint16_t>(status), transfer.body.take()};
        }
        if (*code == CURLE_OPERATION_TIMEDOUT) {
            return std::unexpected(HttpError::timeout());
        }
        if (transfer.body.too_large) {
            return std::unexpected(
                HttpError::network(fmt::format("the answer is larger than {} bytes", transfer.body.limit)));
        }
        for (const auto& file : transfer.files) {
            if (file->read_fault()) {
                return std::unexpected(HttpError::network(*file->read_fault()));
            }
        }
        std::string text =
            transfer.error_text.front() != '\0' ? transfer.error_text.data() : curl_easy_strerror(*code);
        return std::unexpected(HttpError::network(std::move(text)));
    }

  private:
    Client(bool follow_redirects, HttpLimits limits)
        : share_(curl_share_init()), follow_redirects_(follow_redirects), limits_(limits) {}

    void configure(Transfer& transfer, const HttpRequest& request) {
        CURL* easy = transfer.easy.get();
        const std::string& url = request.url;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_SHARE, share_);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(request.total_timeout.value_or(limits_.total).count()));
        if (!limits_.trusted_ca_file.empty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, limits_.trusted_ca_file.c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
        // Only HTTP: an address or a redirect must never make the client read a local file or speak
        // another protocol, nor send on in clear text what began encrypted.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, std::string(redirect_protocols(url)).c_str());
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow_redirects_ ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, max_redirects);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
        // The transport sends a request again, unasked, when a reused connection turns out closed before any
        // answer arrived. A POST the service may have taken must never go out twice (a second upload of the
        // user's audio is a job the program never learns of): it goes on a new connection, where a drop is
        // the request's failure. GET and DELETE may still be repeated that way.
        if (request.method == HttpMethod::Post) {
            curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        }
        transfer.body.limit = limits_.max_body_bytes;
        transfer.body.easy = easy;
        transfer.body.on_chunk = &request.on_body_chunk;
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer.body);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text.data());
    }

    // An idle connection cache, or a new one when every cache is in use.
    Multi borrow_connections() {
        {
            std::lock_guard lock(idle_mutex_);
            if (!idle_.empty()) {
                Multi multi = std::move(idle_.back());
                idle_.pop_back();
                return multi;
            }
        }
        return Multi(curl_multi_init());
    }

    // Keeps a few caches for the next transfers; the connections of the others are closed.
    void give_back(Multi multi) {
        std::lock_guard lock(idle_mutex_);
        if (idle_.size() < max_idle_caches) {
            idle_.push_back(std::move(multi));
        }
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Client*>(self)->locks_.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Client*>(self)->locks_.at(static_cast<std::size_t>(data)).unlock();
    }

    CURLSH* share_;
    bool follow_redirects_;
    HttpLimits limits_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;  // one per kind of shared data, as libcurl asks
    std::mutex idle_mutex_;
    std::vector<Multi> idle_;  // caches no transfer uses now
};

DefaultHttpClient::DefaultHttpClient(std::unique_ptr<Client> redirecting, std::unique_ptr<Client> direct)
    : redirecting_(std::move(redirecting)), direct_(std::move(direct)) {}

DefaultHttpClient::~DefaultHttpClient() = default;

HttpResult DefaultHttpClient::send(HttpRequest request, std::stop_token stop) {
    return (request.follow_redirects ? redirecting_ : direct_)->send(request, stop);
}

std::shared_ptr<DefaultHttpClient> build_http_clients(HttpLimits limits) {
    auto redirecting = DefaultHttpClient::Client::create(true, limits);
    auto direct = DefaultHttpClient::Client::create(false, limits);
    if (!redirecting || !direct) {
        constexpr const char* message = "the HTTP client cannot be built";
        base::logging::get(base::log_targets::http)->critical(message);
        std::fprintf(stderr, "Quillmoor: %s\n", message);
        std::abort();
    }
    return std::make_shared<DefaultHttpClient>(std::move(redirecting), std::move(direct));
}

}  // namespace recorder_core::http
