#pragma once
// The real program with external control switched on at start, driven only through "cnt.txt"
// in its control folder, as another program would drive it.
#include "tests/support/program_runner.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace e2e {

inline const std::string PanelSection = "F1Sim Loopback ;virtual;";
inline const std::string FgSection = "FgSim Loopback ;virtual;";
inline const std::string OscSection = "FoscSim Loopback ;virtual;";
inline const std::string PrgSection = "FprgSim Loopback ;virtual;";

// cp1251 bytes of a UTF-8 text.
std::string cp1251(const std::string& utf8);

// The keys of one section of a settings file (cp1251 values as they are).
std::map<std::string, std::string> iniSection(const std::string& iniBytes, const std::string& section);
// The settings file in the test's folder.
std::map<std::string, std::string> savedSection(const std::string& section);

struct KitOptions {
    // Lines added to the panel's section after "Ncontr=1" (for instance "Npath=...").
    std::string panelLines;
    // Whole sections added after the panel's, in cp1251.
    std::string moreIni;
    // Extra environment items.
    QStringList env;
    // Where "cnt.txt" is; the test's folder when empty.
    std::filesystem::path controlDir;
    // Wait for the first tick to create "cnt.txt".
    bool waitReady = true;
};

class Kit {
public:
    explicit Kit(const KitOptions& o = {});
    ~Kit();

    bool started() const { return prog_->started; }
    // True once the first tick has created the command file.
    bool ready();

    std::filesystem::path cnt() const { return dir_ / "cnt.txt"; }
    std::filesystem::path volt() const { return dir_ / "volt.txt"; }

    // Writes the bytes as another program should (a temporary file renamed over "cnt.txt")
    // and waits until the program has emptied it.
    bool send(const std::string& bytes);
    // Writes without waiting.
    void put(const std::string& bytes);
    bool emptied();

    // A control's value in the simulated card's state file ("Speakers / - / Master Volume"),
    // -100000 when missing.
    int control(const std::string& name) const;

    // "gclose" and the program's end; false when it did not end by itself.
    bool close();
    kvtest::Program& program() { return *prog_; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<kvtest::Program> prog_;
};

// The window's saved keys: the close command, the section read, the open command again.
std::map<std::string, std::string> closeAndReadBack(Kit& kit, const std::string& openClose, const std::string& section);

} // namespace e2e
