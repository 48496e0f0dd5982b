// Makes a tiny llama-architecture GGUF with deterministic random weights on top of a
// vocab-only GGUF from llama.cpp's tree. The result is a real, loadable model that
// generates (nonsense) text in milliseconds: what tests and benchmarks need.
//
//   tq_tiny_gguf <vocab-only.gguf> <out.gguf> [seed]

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <ggml.h>
#include <gguf.h>

namespace {

constexpr int kEmbedding = 64;
constexpr int kLayers = 2;
constexpr int kHeads = 4;
constexpr int kKvHeads = 2;
constexpr int kFeedForward = 192;
constexpr int kContext = 512;
constexpr int kHeadDim = kEmbedding / kHeads;
// Tuned so that an answer sampled at temperature 1 ends after about thirty tokens.
constexpr float kEndMarker = 3.0f;
constexpr float kEndWeight = 2.2f;

// SplitMix64: the same stream on every machine and compiler, unlike <random>'s distributions.
struct Random {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [-scale, scale].
    float Uniform(float scale) { return scale * (float(Next() >> 40) / float(1ull << 23) - 1.0f); }
};

ggml_tensor* AddMatrix(ggml_context* ctx, gguf_context* gguf, Random& random, const std::string& name,
                       int64_t inputs, int64_t outputs, float scale) {
    ggml_tensor* tensor = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, inputs, outputs);
    ggml_set_name(tensor, name.c_str());
    auto* data = static_cast<ggml_fp16_t*>(tensor->data);
    for (int64_t i = 0; i < inputs * outputs; ++i)
        data[i] = ggml_fp32_to_fp16(random.Uniform(scale));
    gguf_add_tensor(gguf, tensor);
    return tensor;
}

void AddNorm(ggml_context* ctx, gguf_context* gguf, const std::string& name) {
    ggml_tensor* tensor = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, kEmbedding);
    ggml_set_name(tensor, name.c_str());
    auto* data = static_cast<float*>(tensor->data);
    for (int i = 0; i < kEmbedding; ++i)
        data[i] = 1.0f;
    gguf_add_tensor(gguf, tensor);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <vocab-only.gguf> <out.gguf> [seed]\n", argv[0]);
        return 2;
    }
    Random random{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20240601ull};

    gguf_init_params vocabParams{/*no_alloc=*/true, /*ctx=*/nullptr};
    gguf_context* vocab = gguf_init_from_file(argv[1], vocabParams);
    if (!vocab) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int64_t tokensKey = gguf_find_key(vocab, "tokenizer.ggml.tokens");
    if (tokensKey < 0) {
        std::fprintf(stderr, "%s has no tokenizer\n", argv[1]);
        return 1;
    }
    const int64_t vocabSize = int64_t(gguf_get_arr_n(vocab, tokensKey));

    gguf_context* gguf = gguf_init_empty();
    gguf_set_kv(gguf, vocab);
    gguf_set_val_str(gguf, "general.architecture", "llama");
    gguf_set_val_str(gguf, "general.name", "tq-tiny-random");
    gguf_set_val_u32(gguf, "general.file_type", 1);  // mostly F16
    gguf_set_val_u32(gguf, "llama.context_length", kContext);
    gguf_set_val_u32(gguf, "llama.embedding_length", kEmbedding);
    gguf_set_val_u32(gguf, "llama.block_count", kLayers);
    gguf_set_val_u32(gguf, "llama.feed_forward_length", kFeedForward);
    gguf_set_val_u32(gguf, "llama.attention.head_count", kHeads);
    gguf_set_val_u32(gguf, "llama.attention.head_count_kv", kKvHeads);
    gguf_set_val_u32(gguf, "llama.rope.dimension_count", kHeadDim);
    gguf_set_val_f32(gguf, "llama.rope.freq_base", 10000.0f);
    gguf_set_val_f32(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(gguf, "llama.vocab_size", uint32_t(vocabSize));

    const int64_t matrixElements = 2 * vocabSize * kEmbedding +
                                   kLayers * (2 * kEmbedding * kEmbedding + 2 * kEmbedding * kHeadDim * kKvHeads +
                                              3 * kEmbedding * kFeedForward);
    const size_t memory = size_t(matrixElements) * sizeof(ggml_fp16_t) +
                          (2 * kLayers + 1) * kEmbedding * sizeof(float) + 64 * ggml_tensor_overhead();
    ggml_init_params params{memory, nullptr, /*no_alloc=*/false};
    ggml_context* ctx = ggml_init(params);

    // Every token embedding carries a constant in its first dimension, and the output row
    // of the end-of-text token reads only that dimension: the end token then keeps a steady
    // share of the probability, so answers end after a few dozen tokens (tests stay quick)
    // instead of running until the context is full.
    ggml_tensor* embedding = AddMatrix(ctx, gguf, random, "token_embd.weight", kEmbedding, vocabSize, 1.0f);
    auto* embeddingData = static_cast<ggml_fp16_t*>(embedding->data);
    for (int64_t token = 0; token < vocabSize; ++token)
        embeddingData[token * kEmbedding] = ggml_fp32_to_fp16(kEndMarker);
    AddNorm(ctx, gguf, "output_norm.weight");
    // The output head is its own matrix: tied to the embedding, a random model only echoes.
    ggml_tensor* output = AddMatrix(ctx, gguf, random, "output.weight", kEmbedding, vocabSize, 0.5f);
    const int64_t eosKey = gguf_find_key(vocab, "tokenizer.ggml.eos_token_id");
    if (eosKey >= 0) {
        auto* row = static_cast<ggml_fp16_t*>(output->data) + int64_t(gguf_get_val_u32(vocab, eosKey)) * kEmbedding;
        for (int i = 0; i < kEmbedding; ++i)
            row[i] = ggml_fp32_to_fp16(i == 0 ? kEndWeight : 0.0f);
    }
    const float scale = 1.0f / std::sqrt(float(kEmbedding));
    for (int layer = 0; layer < kLayers; ++layer) {
        const std::string prefix = "blk." + std::to_string(layer) + ".";
        AddNorm(ctx, gguf, prefix + "attn_norm.weight");
        AddMatrix(ctx, gguf, random, prefix + "attn_q.weight", kEmbedding, kEmbedding, scale);
        AddMatrix(ctx, gguf, random, prefix + "attn_k.weight", kEmbedding, kHeadDim * kKvHeads, scale);
        AddMatrix(ctx, gguf, random, prefix + "attn_v.weight", kEmbedding, kHeadDim * kKvHeads, scale);
        AddMatrix(ctx, gguf, random, prefix + "attn_output.weight", kEmbedding, kEmbedding, scale);
        AddNorm(ctx, gguf, prefix + "ffn_norm.weight");
        AddMatrix(ctx, gguf, random, prefix + "ffn_gate.weight", kEmbedding, kFeedForward, scale);
        AddMatrix(ctx, gguf, random, prefix + "ffn_up.weight", kEmbedding, kFeedForward, scale);
        AddMatrix(ctx, gguf, random, prefix + "ffn_down.weight", kFeedForward, kEmbedding, scale);
    }

    const bool written = gguf_write_to_file(gguf, argv[2], /*only_meta=*/false);
    ggml_free(ctx);
    gguf_free(gguf);
    gguf_free(vocab);
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
