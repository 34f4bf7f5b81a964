#pragma once

#include "base/fs/tests/TestSupport.h"
#include "base/json/Base64.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// A zip image made by Python's zipfile with the names exactly as given (a name ending in "/" is a
// folder), in base64url as a page sends it; folder holds the script and the image.
inline std::string zipOf(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const auto& [name, data] : entries)
        script += "z.writestr(zipfile.ZipInfo(" + nlohmann::json(name).dump() + ")," + nlohmann::json(data).dump() + ")\n";
    script += "z.close()\n";
    testsupport::writeText(folder + "/make.py", script);
    const auto made = testsupport::run("/usr/bin/python3 '" + folder + "/make.py' '" + folder + "/image.zip' 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return conv::binary_to_base64UrlSafe(testsupport::readBytes(folder + "/image.zip"));
}
