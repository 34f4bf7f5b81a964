#include "commands/testing/FakeCryptoProvider.h"

#include "base/text/Encoding.h"
#include "base/text/Hex.h"

namespace fake
{

namespace
{
// Shared by every fake of the process, so that tests can order the calls of two providers.
std::atomic<std::uint64_t> nextSequence{1};
} // namespace

void FakeCryptoProvider::queue(const std::string& operation, Outcome outcome)
{
    const std::lock_guard lock(mutex_);
    scripts_[operation].queued.push_back(std::move(outcome));
}

void FakeCryptoProvider::stand(const std::string& operation, Outcome outcome)
{
    const std::lock_guard lock(mutex_);
    scripts_[operation].standing = std::move(outcome);
}

void FakeCryptoProvider::onCall(const std::string& operation, std::function<void()> hook)
{
    const std::lock_guard lock(mutex_);
    scripts_[operation].hook = std::move(hook);
}

FakeCryptoProvider::Outcome FakeCryptoProvider::take(std::string operation,
                                                     std::vector<std::string> arguments)
{
    Outcome outcome;
    std::function<void()> hook;
    {
        const std::lock_guard lock(mutex_);
        Script& script = scripts_[operation];
        calls_.push_back(Call{std::move(operation), std::move(arguments), nextSequence++});
        if (!script.queued.empty()) {
            outcome = std::move(script.queued.front());
            script.queued.pop_front();
        } else if (script.standing) {
            outcome = *script.standing;
        }
        hook = script.hook;
    }
    if (hook)
        hook();
    return outcome;
}

std::vector<Call> FakeCryptoProvider::calls() const
{
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<Call> FakeCryptoProvider::calls(std::string_view operation) const
{
    std::vector<Call> selected;
    for (Call& call : calls())
        if (call.operation == operation)
            selected.push_back(std::move(call));
    return selected;
}

std::vector<std::string> FakeCryptoProvider::operations() const
{
    std::vector<std::string> names;
    for (const Call& call : calls())
        names.push_back(call.operation);
    return names;
}

std::size_t FakeCryptoProvider::count(std::string_view operation) const
{
    return calls(operation).size();
}

std::string FakeCryptoProvider::wideText(std::wstring_view text)
{
    return encoding::utf16_to_utf8(text);
}

std::string FakeCryptoProvider::hexText(const ByteVector& bytes)
{
    return conv::bytes_to_hex(bytes);
}

} // namespace fake
