#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kz::sim {

// Environment variable naming the folder that holds simulated machine state which outlives a process
// (owner records, EEPROM and flash images). Tests point it at a temporary folder.
inline constexpr const char* kSimulationRootVariable = "KZ_SIMULATION_ROOT";

// The simulation root: the variable's value, else "$XDG_STATE_HOME/kzsim" (or "~/.local/state/kzsim").
// Created on first use.
std::filesystem::path simulationRoot();

// A small zero-initialised block of machine state in a file under the simulation root, mapped shared so that
// every process using the same root sees every change at once. Fields are read and written with
// std::atomic_ref. Move-only; unmaps in its destructor.
class PersistentBlock {
public:
    PersistentBlock() = default;
    // relativePath is made of the caller's own names; characters outside [A-Za-z0-9._-] in each component are
    // escaped so that no name can leave the root. Throws std::system_error when the file cannot be mapped.
    PersistentBlock(const std::string& relativePath, std::size_t size);
    ~PersistentBlock();
    PersistentBlock(PersistentBlock&& other) noexcept;
    PersistentBlock& operator=(PersistentBlock&& other) noexcept;
    PersistentBlock(const PersistentBlock&) = delete;
    PersistentBlock& operator=(const PersistentBlock&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool valid() const { return data_ != nullptr; }
    // True when this block made its file (a fresh image, which its owner may preset), false when it found one.
    bool created() const { return created_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool created_ = false;
};

// Escapes one path component: [A-Za-z0-9._-] stay, everything else becomes "%XX"; "." and ".." are escaped too.
std::string escapePathComponent(const std::string& name);

}  // namespace kz::sim
