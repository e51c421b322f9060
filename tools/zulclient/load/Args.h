/*
 * Parses the command line once, in the constructor, into a map of texts; the getters convert on
 * request and fall back to the caller's default only when the option is absent.
 */
#pragma once
// --name value options of the load tool.
#include <cstdlib>
#include <map>
#include <string>

namespace zul::load {

class Args {
 public:
  Args(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
      std::string k = argv[i];
      if (k.rfind("--", 0) != 0) continue;
      k = k.substr(2);
      // A value may start with one dash, so "--x -5" stores "-5"; an option with no value becomes
      // "1". A repeated option keeps its last value.
      values_[k] = i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0 ? argv[++i] : "1";
    }
  }
  std::string Str(const std::string& k, const std::string& def = "") const {
    auto it = values_.find(k);
    return it == values_.end() ? def : it->second;
  }
  long Int(const std::string& k, long def = 0) const {
    auto it = values_.find(k);
    // Text that is not a number gives 0, not `def`.
    return it == values_.end() ? def : std::atol(it->second.c_str());
  }
  double Num(const std::string& k, double def = 0) const {
    auto it = values_.find(k);
    return it == values_.end() ? def : std::atof(it->second.c_str());
  }
  bool Has(const std::string& k) const { return values_.count(k) != 0; }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace zul::load
