#pragma once

#include <cstdint>
#include <functional>

// The actions a button, link, check box, drop-down or menu entry of the panel can carry; the layout
// file names them by number.
enum COMMAND_ID : std::int32_t {
    NO_COMMAND = 0,
    START_SERVER = 1,
    STOP_SERVER = 2,
    BROWSE_LOGS_FOLDER = 3,
    SHOW_WINDOW = 4,
    HIDE_WINDOW = 5,
    EXIT_PANEL = 6,
    UNINSTALL = 7,
    CLEAR_CACHE = 8,
    SET_LOG_LEVEL = 9,
    OPEN_ZIP_WITH_INFO = 10,
    REPORT_PROBLEM = 11,
    OPEN_DOCUMENTATION = 12,
    OPEN_ORVEXCOM = 13,
    OPEN_OFFER = 14,
    OPEN_TEST_WEBPAGE = 15,
    CLEAR_SAVED_PASSWORDS = 16,
    // Lets the sites whose windows are held back show windows again.
    LIFT_WINDOW_HOLDS = 27,
    // Ids without an action of their own: the commands made for them only carry the id.
    PLACEHOLDER_17 = 17,
    PLACEHOLDER_18 = 18,
    PLACEHOLDER_19 = 19,
    PLACEHOLDER_24 = 24,
    PLACEHOLDER_25 = 25,
};

// An action carried to its target. Held by shared pointers; one command may serve a widget and a
// menu entry at once.
class Command
{
  public:
    explicit Command(COMMAND_ID id) : m_id(id) {}
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    virtual void execute() = 0;
    COMMAND_ID id() const { return m_id; }

  private:
    COMMAND_ID m_id;
};

// A command that runs an action (usually a member function) on a target it does not own; the target
// outlives the command. Without an action it does nothing.
template <typename T> class SimpleCommand : public Command
{
  public:
    using Action = std::function<void(T&)>;

    SimpleCommand(COMMAND_ID id, T* target, Action action)
        : Command(id), m_target(target), m_action(std::move(action))
    {
    }

    void execute() override
    {
        if (m_action && m_target != nullptr)
            m_action(*m_target);
    }

  private:
    T* m_target;
    Action m_action;
};
