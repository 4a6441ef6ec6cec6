#pragma once
// The answer to one command call of a page: settles the page's promise exactly once, with a JSON value or an
// error text. Movable to any thread; the answer itself is always delivered on the UI thread (posted).
#include <functional>
#include <memory>
#include <string>

namespace quillmoor_lib::shell {

class PageReply {
  public:
    using Deliver = std::move_only_function<void(bool ok, std::string payload)>;

    explicit PageReply(Deliver deliver) : deliver_(std::move(deliver)) {}
    PageReply(PageReply&&) noexcept = default;
    PageReply& operator=(PageReply&&) noexcept = default;
    PageReply(const PageReply&) = delete;
    // A reply dropped unanswered still settles the promise, so a page never waits forever.
    ~PageReply();

    // `json` is the answer's JSON text.
    void resolve_json(std::string json);
    void reject(std::string text);

  private:
    Deliver deliver_;
};

}  // namespace quillmoor_lib::shell
