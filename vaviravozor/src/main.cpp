#include <cstdio>

// The request loop is not part of this build yet: say so instead of pretending to serve.
int main()
{
    std::fputs("Vaviravozor: the request loop is not built in this version\n", stderr);
    return 1;
}
