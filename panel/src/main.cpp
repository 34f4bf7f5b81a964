#include <cstdio>

// The panel's windows and server supervision are not part of this build yet.
int main()
{
    std::fputs("QSHControlPanel: the control panel is not built in this version\n", stderr);
    return 1;
}
