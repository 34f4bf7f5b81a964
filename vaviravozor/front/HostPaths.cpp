#include "vaviravozor/front/HostPaths.h"

#include "base/fs/Catalog.h"
#include "base/fs/DynamicLibrary.h"
#include "base/system/Installation.h"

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
    const std::string product = "ORVEX Darezu";
    return filesys::catalog::userHome() + "/Applications/" + product + ".app/Contents/MacOS/" + "Vaviravozor";
}

} // namespace host
