#pragma once

#include <cstdint>
#include <functional>
#include <locale>
#include <string_view>
#include <utility>

// Decides for one password (one code point per element) whether one requirement holds. The locale
// classifies characters; checkers that fold case ignore it.
class AbstractChecker
{
  public:
    virtual ~AbstractChecker() = default;
    virtual bool operator()(std::wstring_view password, const std::locale& locale) const = 0;
};

// A checker whose whole rule is a predicate fixed by the concrete class.
class SimpleChecker : public AbstractChecker
{
  public:
    using Predicate = std::function<bool(std::wstring_view, const std::locale&)>;

    bool operator()(std::wstring_view password, const std::locale& locale) const override
    {
        return predicate_(password, locale);
    }

  protected:
    explicit SimpleChecker(Predicate predicate) : predicate_(std::move(predicate)) {}

  private:
    Predicate predicate_;
};

// A checker whose rule takes one small number (a count or a length) besides the password.
class UintChecker : public AbstractChecker
{
  public:
    using Predicate = std::function<bool(std::wstring_view, const std::locale&, std::uint8_t)>;

    bool operator()(std::wstring_view password, const std::locale& locale) const override
    {
        return predicate_(password, locale, parameter_);
    }
    std::uint8_t parameter() const { return parameter_; }

  protected:
    UintChecker(std::uint8_t parameter, Predicate predicate)
        : parameter_(parameter), predicate_(std::move(predicate))
    {
    }

  private:
    std::uint8_t parameter_;
    Predicate predicate_;
};
