// A reader-support library of an older CSP: it has no GetLastError.
extern "C" __attribute__((visibility("default"))) int ReaderSupportVersion(void)
{
    return 1;
}
