// Ends the user's control panels as the self-update does before it replaces the panel.
#include "base/text/Encoding.h"
#include "vaviravozor/update/ControlPanel.h"
#include "vaviravozor/update/Layout.h"

#include <cstdio>
#include <exception>

int main()
{
    try {
        panel::quit(update::Layout::current());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", encoding::cp1251_to_utf8(error.what()).c_str());
        return 1;
    }
}
