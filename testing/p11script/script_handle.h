#pragma once

// Test-side access to a scripted module: opens the library file (the same image the code under test
// loads from that path) and calls its control functions.
#include "testing/p11script/control.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

class ScriptHandle
{
  public:
    explicit ScriptHandle(const std::string& path) : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr)
            throw std::runtime_error(std::string("cannot open scripted module: ") + ::dlerror());
        reset();
    }
    ~ScriptHandle() { ::dlclose(handle_); }
    ScriptHandle(const ScriptHandle&) = delete;
    ScriptHandle& operator=(const ScriptHandle&) = delete;

    void reset() { call<decltype(&p11script_reset)>("p11script_reset")(); }
    CK_SLOT_ID addSlot(const char* serial, const char* model = "scripted", CK_ULONG minPin = 4,
                       CK_ULONG maxPin = 16, bool tokenPresent = true)
    {
        return call<decltype(&p11script_add_slot)>("p11script_add_slot")(serial, model, minPin, maxPin,
                                                                        tokenPresent ? 1 : 0);
    }
    // The description is blank-padded (or cut) to its 32 bytes.
    void setDescription(const std::string& text, unsigned char major = 1, unsigned char minor = 0)
    {
        unsigned char field[32];
        std::memset(field, ' ', sizeof(field));
        std::memcpy(field, text.data(), std::min(text.size(), sizeof(field)));
        call<decltype(&p11script_set_library_description)>("p11script_set_library_description")(field, major,
                                                                                                minor);
    }
    CK_OBJECT_HANDLE addObject(CK_SLOT_ID slot, std::vector<CK_ATTRIBUTE> attributes)
    {
        return call<decltype(&p11script_add_object)>("p11script_add_object")(slot, attributes.data(),
                                                                            attributes.size());
    }
    void forceReturn(const char* function, unsigned long callNumber, CK_RV value)
    {
        call<decltype(&p11script_force_return)>("p11script_force_return")(function, callNumber, value);
    }
    void setOutput(const char* function, CK_ULONG announced, const std::vector<unsigned char>& bytes)
    {
        call<decltype(&p11script_set_output)>("p11script_set_output")(function, announced, bytes.data(),
                                                                      bytes.size());
    }
    void setExtendedInfo(CK_SLOT_ID slot, const std::vector<unsigned char>& info240)
    {
        call<decltype(&p11script_set_extended_info)>("p11script_set_extended_info")(slot, info240.data());
    }
    void setListed(const char* function, bool listed)
    {
        call<decltype(&p11script_set_listed)>("p11script_set_listed")(function, listed ? 1 : 0);
    }
    void setNextObject(CK_OBJECT_HANDLE handle)
    {
        call<decltype(&p11script_set_next_object)>("p11script_set_next_object")(handle);
    }
    // The recorded calls, one a line.
    std::vector<std::string> calls() const
    {
        auto record = call<decltype(&p11script_call_record)>("p11script_call_record");
        std::string text(record(nullptr, 0), '\0');
        record(text.data(), text.size());
        std::vector<std::string> lines;
        std::istringstream stream(text.c_str());
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
        return lines;
    }
    // The recorded calls of one function.
    std::vector<std::string> callsOf(const std::string& function) const
    {
        std::vector<std::string> found;
        for (const std::string& line : calls()) {
            if (line == function || line.rfind(function + " ", 0) == 0)
                found.push_back(line);
        }
        return found;
    }

  private:
    template <class F> F call(const char* name) const
    {
        void* symbol = ::dlsym(handle_, name);
        if (symbol == nullptr)
            throw std::runtime_error(std::string("scripted module lacks ") + name);
        return reinterpret_cast<F>(symbol);
    }

    void* handle_;
};

// A copy of a module file under another name: the loader treats it as another library. The copy is
// written beside the target and renamed onto it, so that a process that has the old file loaded
// keeps its image.
inline std::string copyModule(const std::string& source, const std::filesystem::path& target)
{
    std::filesystem::create_directories(target.parent_path());
    const std::filesystem::path temporary = target.string() + "." + std::to_string(::getpid());
    std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(temporary, target);
    return target.string();
}
