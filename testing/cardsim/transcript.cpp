#include "testing/cardsim/transcript.h"

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "testing/cardsim/hex.h"

namespace cardsim {

namespace {

Pattern parse_pattern(const std::string& text, int line_number)
{
  Pattern out;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    for (size_t at = 0; at < word.size(); at += 2) {
      std::string pair = word.substr(at, 2);
      if (pair == "??") {
        out.emplace_back();
        continue;
      }
      if (pair.size() != 2 || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
          !std::isxdigit(static_cast<unsigned char>(pair[1])))
        throw std::invalid_argument("transcript line " + std::to_string(line_number) + ": not a byte: " + pair);
      out.push_back(static_cast<uint8_t>(std::stoi(pair, nullptr, 16)));
    }
  }
  return out;
}

}  // namespace

Pattern exact(const Bytes& bytes)
{
  return Pattern(bytes.begin(), bytes.end());
}

bool matches(const Pattern& pattern, const Bytes& bytes)
{
  if (pattern.size() != bytes.size())
    return false;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (pattern[i] && *pattern[i] != bytes[i])
      return false;
  return true;
}

std::string pattern_line(const Pattern& pattern)
{
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& b : pattern) {
    if (!out.empty())
      out += ' ';
    if (b) {
      out += digits[*b >> 4];
      out += digits[*b & 0x0F];
    } else {
      out += "??";
    }
  }
  return out;
}

std::string instruction_name(const Bytes& command)
{
  static const std::map<uint8_t, std::string> names = {
      {0x04, "DEACTIVATE FILE"}, {0x20, "VERIFY"},          {0x22, "MANAGE SECURITY ENVIRONMENT"},
      {0x24, "CHANGE REFERENCE DATA"}, {0x2A, "PERFORM SECURITY OPERATION"}, {0x2C, "RESET RETRY COUNTER"},
      {0x44, "ACTIVATE FILE"},   {0x46, "GENERATE KEY PAIR"}, {0x84, "GET CHALLENGE"},
      {0xA4, "SELECT"},          {0xB0, "READ BINARY"},     {0xB2, "READ RECORD"},
      {0xC0, "GET RESPONSE"},    {0xCA, "GET DATA"},        {0xD6, "UPDATE BINARY"},
      {0xDA, "PUT DATA"},        {0xE0, "CREATE FILE"},     {0xE4, "DELETE FILE"},
  };
  if (command.size() < 4)
    return "malformed command";
  auto it = names.find(command[1]);
  std::string name = it != names.end() ? it->second : "INS " + hex_line({command[1]});
  if ((command[0] & 0x80) != 0)
    name += " (proprietary class)";
  return name;
}

Transcript Transcript::parse(const std::string& text)
{
  Transcript t;
  std::istringstream lines(text);
  std::string line, comment;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      continue;
    if (line[0] == '#') {
      comment = line.substr(1);
      while (!comment.empty() && comment[0] == ' ')
        comment.erase(0, 1);
      continue;
    }
    if (line.rfind("atr ", 0) == 0) {
      Pattern atr = parse_pattern(line.substr(4), number);
      for (const auto& b : atr)
        if (!b)
          throw std::invalid_argument("transcript line " + std::to_string(number) + ": the ATR cannot vary");
      t.atr.clear();
      for (const auto& b : atr)
        t.atr.push_back(*b);
    } else if (line == "reset") {
      t.steps.push_back({true, comment, {}, {}});
    } else if (line.rfind("> ", 0) == 0) {
      t.steps.push_back({false, comment, parse_pattern(line.substr(2), number), {}});
    } else if (line.rfind("< ", 0) == 0 || line == "<") {
      if (t.steps.empty() || t.steps.back().reset || !t.steps.back().answer.empty())
        throw std::invalid_argument("transcript line " + std::to_string(number) + ": an answer without its command");
      t.steps.back().answer = parse_pattern(line.size() > 2 ? line.substr(2) : "", number);
    } else {
      throw std::invalid_argument("transcript line " + std::to_string(number) + ": " + line);
    }
    comment.clear();
  }
  for (const TranscriptStep& step : t.steps)
    if (!step.reset && step.answer.size() < 2)
      throw std::invalid_argument("transcript: the command " + pattern_line(step.command) + " has no answer");
  return t;
}

Transcript Transcript::load(const std::string& path)
{
  std::ifstream in(path);
  if (!in)
    throw std::invalid_argument("transcript: cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

std::string Transcript::format() const
{
  std::string out;
  if (!atr.empty())
    out += "atr " + hex_line(atr) + "\n";
  for (const TranscriptStep& step : steps) {
    if (!step.comment.empty())
      out += "# " + step.comment + "\n";
    if (step.reset) {
      out += "reset\n";
      continue;
    }
    out += "> " + pattern_line(step.command) + "\n";
    out += "< " + pattern_line(step.answer) + "\n";
  }
  return out;
}

}  // namespace cardsim
