#pragma once

// A base that forbids copying: the window, menu and application objects exist once each.
class Uncopyable
{
  protected:
    Uncopyable() = default;
    ~Uncopyable() = default;

  public:
    Uncopyable(const Uncopyable&) = delete;
    Uncopyable& operator=(const Uncopyable&) = delete;
};
