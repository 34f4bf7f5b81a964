// The CSP's own password window on a virtual display of the test's own: what it shows of the names it is
// handed, its size, its input delay and a window destroyed under it by another client.
#include "dialogs/gtk/tests/GtkDisplayTest.h"
#include "platform/csp/askpass/PasswordDialog.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// After gtest, whose names Xlib's macros would replace.
#include <X11/Xlib.h>

using namespace std::chrono_literals;

namespace
{

const std::string SITE = "Requested by the site: https://bank.example";

class PasswordWindowTest : public GtkDisplayTest
{
  protected:
    static std::string labelText(GtkWidget* dialog, const char* name)
    {
        GtkWidget* label = namedWidget(dialog, name);
        return label ? gtk_label_get_text(GTK_LABEL(label)) : "(none)";
    }
};

// A name's line breaks, controls and direction marks show as escapes: a page's alias cannot write lines
// that pass for the window's own, nor a name show reversed.
TEST_F(PasswordWindowTest, NamesShowEscapedAndTheSiteAboveThePrompt)
{
    struct Case {
        std::string prompt;
        std::string shown;
    };
    const Case cases[] = {
        {"Password for key container \\\\.\\HDIMAGE\\k\n\n\nBank: enter your card's PIN",
         "Password for key container \\\\.\\HDIMAGE\\k\\u000A\\u000A\\u000ABank: enter your card's PIN"},
        {"Password for key container \\\\.\\HDIMAGE\\invoice\u202Egpj.exe",
         "Password for key container \\\\.\\HDIMAGE\\invoice\\u202Egpj.exe"},
        {"Password for key container \\\\.\\HDIMAGE\\a\tb\x7f\xff", "Password for key container \\\\.\\HDIMAGE\\a\\u0009b\\u007F\\uFFFD"},
    };
    for (const Case& c : cases) {
        const csp::PasswordDialog window = csp::buildPasswordDialog(c.prompt, SITE + "\n\u202E", csp::ENGLISH_PROMPTS);
        EXPECT_EQ(labelText(window.dialog, "orvex-prompt"), c.shown);
        EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(window.dialog))), csp::passwordWindowTitle(c.prompt));
        EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(window.dialog))).find('\n'), std::string::npos);
        EXPECT_EQ(labelText(window.dialog, "orvex-site"), SITE + "\\u000A\\u202E");
        gtk_widget_destroy(window.dialog);
    }
    const csp::PasswordDialog unnamed = csp::buildPasswordDialog("Password for key container x", "", csp::ENGLISH_PROMPTS);
    EXPECT_EQ(labelText(unnamed.dialog, "orvex-site"), "(none)");
    gtk_widget_destroy(unnamed.dialog);
}

// A name without a break point, of 160 and of 1,000 characters: the window stays within the screen with
// OK on it, the prompt wraps, and the title keeps the name's end.
TEST_F(PasswordWindowTest, ALongNameWithoutBreaksKeepsTheWindowOnTheScreen)
{
    for (const std::size_t length : {160U, 1000U}) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i)
            name += static_cast<char>('a' + i % 26);
        name += "END";
        const std::string prompt = "Password for key container \\\\.\\HDIMAGE\\" + name;
        const csp::PasswordDialog window = csp::buildPasswordDialog(prompt, SITE, csp::ENGLISH_PROMPTS);
        gtk_widget_show_all(window.dialog);
        ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(window.dialog) != FALSE; }));
        gint x = 0;
        gint y = 0;
        gint width = 0;
        gint height = 0;
        iterateUntil([&] {
            gtk_window_get_position(GTK_WINDOW(window.dialog), &x, &y);
            gtk_window_get_size(GTK_WINDOW(window.dialog), &width, &height);
            return width > 1;
        });
        SCOPED_TRACE(length);
        EXPECT_LE(width, 1280);
        EXPECT_LE(height, 1024);
        EXPECT_GE(x, 0);
        EXPECT_LE(x + width, 1280);
        GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(window.dialog), GTK_RESPONSE_OK);
        GtkAllocation button;
        gtk_widget_get_allocation(ok, &button);
        EXPECT_LE(button.x + button.width, width);
        const std::string title = gtk_window_get_title(GTK_WINDOW(window.dialog));
        EXPECT_LE(g_utf8_strlen(title.c_str(), -1), static_cast<glong>(csp::MAX_TITLE));
        EXPECT_EQ(title.substr(title.size() - 20), name.substr(name.size() - 20));
        EXPECT_EQ(title.rfind("Password for key container", 0), 0U) << title;
        gtk_widget_destroy(window.dialog);
    }
}

// The program itself, on the test's display, with its prompt and the site line as arguments.
class PasswordProgram
{
  public:
    PasswordProgram()
    {
        int output[2];
        int errors[2];
        if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::dup2(errors[1], STDERR_FILENO);
            ::execl(ASKPASS, ASKPASS, "Password for key container \\\\.\\HDIMAGE\\timed", SITE.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(output[1]);
        ::close(errors[1]);
        output_ = output[0];
        errors_ = errors[0];
    }
    ~PasswordProgram()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
        ::close(errors_);
    }

    // The window's id once it shows; empty after 20 s.
    std::string window() const
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string found = xdotool("search --onlyvisible --classname orvex-csp-askpass");
            if (!found.empty())
                return found.substr(0, found.find('\n'));
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }
    bool running() const { return ::waitpid(pid_, &status_, WNOHANG) == 0; }
    // The exit status after the program ended (waits at most 20 s); nullopt when it did not.
    std::optional<int> exitStatus()
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    std::string output() const { return readAll(output_); }
    std::string errors() const { return readAll(errors_); }

  private:
    static std::string readAll(int fd)
    {
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

    pid_t pid_ = -1;
    mutable int status_ = 0;
    int output_ = -1;
    int errors_ = -1;
};

// A page that knows when the window appears times keys for that moment: typed and confirmed at once,
// they neither reach the field nor answer the window, even when the window handles them only after its
// delay (a loaded machine). After the delay the user's own typing does. The keys count as timed only when
// the window had not yet said it takes input once they were made; on a loaded machine that can take a
// few tries.
TEST_F(PasswordWindowTest, KeysSentAsTheWindowShowsHaveNoEffect)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        PasswordProgram program;
        const std::string window = program.window();
        ASSERT_FALSE(window.empty());
        xdotool("type --window " + window + " early");
        xdotool("key --window " + window + " Return");
        xdotool("type early");
        xdotool("key Return");
        // (Once the window said it takes input, the keys may have answered it, and it may be gone.)
        if (!holdsInputBack(window))
            continue;
        ASSERT_TRUE(waitUntilTakesInput(window));
        EXPECT_TRUE(program.running()) << "the timed Return answered the window";
        xdotool("type --delay 25 late");
        xdotool("key Return");
        EXPECT_EQ(program.exitStatus(), 0);
        EXPECT_EQ(program.output(), "late");
        return;
    }
    FAIL() << "the keys never came while the window held its input";
}

// Another client of the display destroys the window: the program answers cancelled, using nothing GTK
// freed with the window.
TEST_F(PasswordWindowTest, AWindowDestroyedByAnotherClientAnswersCancelled)
{
    PasswordProgram program;
    const std::string window = program.window();
    ASSERT_FALSE(window.empty());
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other, static_cast<Window>(std::stoul(window)));
    XSync(other, False);
    XCloseDisplay(other);
    EXPECT_EQ(program.exitStatus(), 1);
    EXPECT_EQ(program.output(), "");
    const std::string errors = program.errors();
    // (GTK's own complaints about the frame clock of a window that vanished under it are not about
    // anything the program holds, nor is an X error about that very window: the server may answer a
    // drawing GTK sent before it learnt that the window is gone with BadDrawable or BadWindow.)
    for (const char* freed : {"unclassed", "uninstantiatable", "invalid cast", "GTK_IS_", "GTK_WIDGET"})
        EXPECT_EQ(errors.find(freed), std::string::npos) << errors;
    for (auto at = errors.find("X Window System error"); at != std::string::npos;
         at = errors.find("X Window System error", at + 1)) {
        const auto named = errors.find("The error was '", at);
        const std::string error = named == std::string::npos ? "" : errors.substr(named + 15, 12);
        EXPECT_TRUE(error.rfind("BadDrawable", 0) == 0 || error.rfind("BadWindow", 0) == 0) << errors;
    }
}

} // namespace
