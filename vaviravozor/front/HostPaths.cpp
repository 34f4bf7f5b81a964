#include "vaviravozor/front/HostPaths.h"

#include "base/fs/DynamicLibrary.h"
#include "base/system/Installation.h"
#include "vaviravozor/update/Layout.h"

namespace host
{

std::string folderPath()
{
    return orvex_signer::installPath();
}

std::string makeHostPath(std::string_view name)
{
    return folderPath() + "/" + std::string(name);
}

std::string tmpFolderPath()
{
    return makeHostPath("tmp");
}

std::string nginxConfFolder()
{
    return makeHostPath("conf");
}

std::string nginxConfPath()
{
    return makeHostPath("conf/nginx.conf");
}

std::string coreLibraryPath()
{
    return makeHostPath(dll::makeLibraryName("ORVEXSigner"));
}

std::string vaviravozorPath()
{
    return update::Layout::current().controlPanelBundlePath() + "MacOS/" + VAVIRAVOZOR_EXECUTABLE;
}

} // namespace host
