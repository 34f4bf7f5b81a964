// The built shared library as a PKCS#11 application loads it: by path, through C_GetFunctionList.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include <p11-kit/pkcs11.h>

namespace {

struct Library {
  void* handle = dlopen(DIDAVO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ~Library()
  {
    if (handle != nullptr)
      dlclose(handle);
  }
};

TEST(ModuleLoad, InitialiseInfoFinalise)
{
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib.handle, "C_GetFunctionList"));
  ASSERT_NE(get_list, nullptr);
  CK_FUNCTION_LIST* list = nullptr;
  ASSERT_EQ(get_list(&list), CKR_OK);
  EXPECT_EQ(list->C_GetInfo(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(list->C_Initialize(nullptr), 0x191u);
  CK_INFO info;
  ASSERT_EQ(list->C_GetInfo(&info), CKR_OK);
  EXPECT_NE(std::string(reinterpret_cast<char*>(info.libraryDescription), 32).find("orvkcs11"), std::string::npos);
  EXPECT_EQ(list->C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(list->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(list->C_Initialize(nullptr), CKR_OK) << "initialisable again after finalising";
  EXPECT_EQ(list->C_Finalize(nullptr), CKR_OK);
}

TEST(ModuleLoad, OnlyTheEntryPointIsExported)
{
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  for (const char* hidden : {"C_Initialize", "C_GetInfo", "sc_transmit", "ang_select_mf", "app_check_structure",
                             "inter_login", "err2ret", "ht_put", "log_arr"})
    EXPECT_EQ(dlsym(lib.handle, hidden), nullptr) << hidden;
}

// pkcs11-tool, an independent PKCS#11 application, reads the library information.
TEST(ModuleLoad, Pkcs11ToolReadsTheInformation)
{
  std::string command = std::string("pkcs11-tool --module ") + DIDAVO_MODULE_PATH + " -I 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
    output += buffer;
  EXPECT_NE(output.find("orvkcs11, build 96b536611090c5d2"), std::string::npos) << output;
  EXPECT_NE(output.find("ORVEX"), std::string::npos) << output;
}

}  // namespace
