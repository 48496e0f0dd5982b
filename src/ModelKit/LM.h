#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "ModelKit/EncryptedModelFile.h"

namespace TessalineQuillmere::ModelKit {

// How conversations are turned into prompt text.
enum class ChatTemplateFormat : int {
    // The model's own template when llama.cpp knows it, ChatML otherwise.
    ModelOrChatML = 3,
};

// Load progress 0..1; answer false to stop the load.
using LoadingProgress = std::function<bool(float progress)>;

// One loaded language model, shared by every conversation on it. Thread-safe: any number
// of conversations may generate on it at once, each on a context of its own.
class LM {
public:
    // Loads a GGUF sealed in our container (see EncryptedModelFile.h). The file is
    // decrypted into a private temporary file that llama.cpp maps, so the weights are
    // never held twice in memory; it is on disk before the load goes on, so that no flush
    // of it later slows the decoding. Progress runs 0..0.5 over decryption and 0.5..1
    // over the load. Returns null, after an informational log line with the reason, when
    // the file is missing, truncated, damaged, sealed with another key, not a model, or
    // the callback stopped the load.
    static std::shared_ptr<LM> LoadEncrypted(const QString& path, EncryptionScheme scheme, const QString& key,
                                             const LoadingProgress& progress = {});

    // Loads a plain GGUF file (developer tools and benchmarks); null on failure.
    static std::shared_ptr<LM> Load(const QString& ggufPath, const LoadingProgress& progress = {});

    ~LM();
    LM(const LM&) = delete;
    LM& operator=(const LM&) = delete;

    ChatTemplateFormat GetChatTemplateFormat() const;
    void SetChatTemplateFormat(ChatTemplateFormat format);

    // Positions one conversation may use: prompt plus completion.
    int ContextSize() const;

    // How many answers to decode side by side when several are asked for at once.
    int ParallelSequences() const;
    void SetParallelSequences(int count);

    struct Impl;
    Impl& Internals() const { return *impl_; }

private:
    explicit LM(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace TessalineQuillmere::ModelKit
