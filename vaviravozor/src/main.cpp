#include "base/system/Installation.h"
#include "vaviravozor/front/CoreBinding.h"
#include "vaviravozor/src/RequestLoop.h"

// The per-user request process: serves the local server's requests until the server stops.
int main()
{
    const std::string hostFolder = orvex_signer::installPath();
    resetLanguage();
    vaviravozor(hostFolder + "/tmp");
    return 0;
}
