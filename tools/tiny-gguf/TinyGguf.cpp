// Makes a llama-architecture GGUF with deterministic random weights on top of a
// vocab-only GGUF from llama.cpp's tree: a real, loadable model that generates
// (nonsense) text.
//
//   tq_tiny_gguf <vocab-only.gguf> <out.gguf> [seed]
//       The tiny test model (F16, about 4 M weights): decodes in milliseconds, and a
//       sampled answer ends after a few dozen tokens, so tests stay quick.
//   tq_tiny_gguf --bench [--layers N] <vocab-only.gguf> <out.gguf> [seed]
//       A model of realistic size (about 0.44 B weights, Q8_0, about 470 MB) for speed
//       measurements: every step costs what a real model of that size costs, and its
//       answers never end early (the end and control tokens can never be sampled), so
//       a decode runs for exactly the number of tokens it is allowed. --layers makes it
//       shallower (24 by default): the same kind of model, quicker to make and to run.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <ggml-backend.h>
#include <ggml.h>
#include <gguf.h>
#include <llama.h>

namespace {

struct Shape {
    const char* name;
    int embedding;
    int layers;
    int heads;
    int kvHeads;
    int feedForward;
    int context;
    bool endsEarly;  // answers end by themselves after a few dozen tokens
    const char* chatTemplate;  // none: the reader's own fallback
    int HeadDim() const { return embedding / heads; }
};

// The chat format that goes with the vocabulary's own tokenizer (Llama 2's), so a turn's
// markers cost the few tokens they cost a real model. Without one, a ChatML fallback
// spells "<|im_start|>" and the like out in pieces: some twenty tokens more per prompt.
constexpr const char* kLlama2ChatTemplate =
    "{% if messages[0]['role'] == 'system' %}"
    "{% set system = '<<SYS>>\\n' + messages[0]['content'] + '\\n<</SYS>>\\n\\n' %}{% set messages = messages[1:] %}"
    "{% else %}{% set system = '' %}{% endif %}"
    "{% for message in messages %}{% if message['role'] == 'user' %}"
    "{{ '[INST] ' + (system if loop.first else '') + message['content'] + ' [/INST]' }}"
    "{% else %}{{ ' ' + message['content'] + ' </s>' }}{% endif %}{% endfor %}";

constexpr Shape kTiny{"tq-tiny-random", 64, 2, 4, 2, 192, 512, true, nullptr};
// The proportions of the 0.5 B models people run on laptops.
constexpr Shape kBench{"tq-bench-random", 1024, 24, 16, 8, 4096, 4096, false, kLlama2ChatTemplate};

// Tuned so that an answer of the tiny model sampled at temperature 1 ends after about
// thirty tokens.
constexpr float kEndMarker = 3.0f;
constexpr float kEndWeight = 2.2f;

// gguf's token types (llama_token_type): only normal tokens are text.
constexpr int32_t kNormalToken = 1;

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

void AddNorm(ggml_context* ctx, gguf_context* gguf, const std::string& name, int size) {
    ggml_tensor* tensor = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, size);
    ggml_set_name(tensor, name.c_str());
    auto* data = static_cast<float*>(tensor->data);
    for (int i = 0; i < size; ++i)
        data[i] = 1.0f;
    gguf_add_tensor(gguf, tensor);
}

void ZeroRow(ggml_tensor* matrix, int64_t row) {
    auto* data = static_cast<ggml_fp16_t*>(matrix->data) + row * matrix->ne[0];
    std::memset(data, 0, size_t(matrix->ne[0]) * sizeof(ggml_fp16_t));
}

// Every token embedding carries a constant in its first dimension, and the output row
// of the end-of-text token reads only that dimension: the end token then keeps a steady
// share of the probability, so answers end after a few dozen tokens instead of running
// until the context is full.
void LetAnswersEnd(gguf_context* vocab, ggml_tensor* embedding, ggml_tensor* output) {
    auto* embeddingData = static_cast<ggml_fp16_t*>(embedding->data);
    const int64_t width = embedding->ne[0];
    for (int64_t token = 0; token < embedding->ne[1]; ++token)
        embeddingData[token * width] = ggml_fp32_to_fp16(kEndMarker);
    const int64_t eosKey = gguf_find_key(vocab, "tokenizer.ggml.eos_token_id");
    if (eosKey < 0)
        return;
    auto* row = static_cast<ggml_fp16_t*>(output->data) + int64_t(gguf_get_val_u32(vocab, eosKey)) * width;
    for (int64_t i = 0; i < width; ++i)
        row[i] = ggml_fp32_to_fp16(i == 0 ? kEndWeight : 0.0f);
}

// A zero output row gives a logit of exactly 0, far below the hundred best of random rows,
// so top-k sampling never picks it: no end or control token, and no raw byte token (which
// could leave half a character), ever ends or garbles an answer.
void KeepAnswersGoing(gguf_context* vocab, ggml_tensor* output) {
    const int64_t typesKey = gguf_find_key(vocab, "tokenizer.ggml.token_type");
    if (typesKey >= 0 && gguf_get_arr_type(vocab, typesKey) == GGUF_TYPE_INT32) {
        const auto* types = static_cast<const int32_t*>(gguf_get_arr_data(vocab, typesKey));
        const int64_t count = int64_t(gguf_get_arr_n(vocab, typesKey));
        for (int64_t token = 0; token < count && token < output->ne[1]; ++token)
            if (types[token] != kNormalToken)
                ZeroRow(output, token);
    }
    for (const char* key : {"tokenizer.ggml.eos_token_id", "tokenizer.ggml.eot_token_id"})
        if (const int64_t id = gguf_find_key(vocab, key); id >= 0)
            ZeroRow(output, int64_t(gguf_get_val_u32(vocab, id)));
}

bool WriteF16Model(const Shape& shape, gguf_context* vocab, Random& random, const char* path) {
    const int64_t tokensKey = gguf_find_key(vocab, "tokenizer.ggml.tokens");
    const int64_t vocabSize = int64_t(gguf_get_arr_n(vocab, tokensKey));
    const int64_t d = shape.embedding;
    const int64_t kv = int64_t(shape.HeadDim()) * shape.kvHeads;

    gguf_context* gguf = gguf_init_empty();
    gguf_set_kv(gguf, vocab);
    gguf_set_val_str(gguf, "general.architecture", "llama");
    gguf_set_val_str(gguf, "general.name", shape.name);
    gguf_set_val_u32(gguf, "general.file_type", 1);  // mostly F16
    gguf_set_val_u32(gguf, "llama.context_length", uint32_t(shape.context));
    gguf_set_val_u32(gguf, "llama.embedding_length", uint32_t(d));
    gguf_set_val_u32(gguf, "llama.block_count", uint32_t(shape.layers));
    gguf_set_val_u32(gguf, "llama.feed_forward_length", uint32_t(shape.feedForward));
    gguf_set_val_u32(gguf, "llama.attention.head_count", uint32_t(shape.heads));
    gguf_set_val_u32(gguf, "llama.attention.head_count_kv", uint32_t(shape.kvHeads));
    gguf_set_val_u32(gguf, "llama.rope.dimension_count", uint32_t(shape.HeadDim()));
    gguf_set_val_f32(gguf, "llama.rope.freq_base", 10000.0f);
    gguf_set_val_f32(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(gguf, "llama.vocab_size", uint32_t(vocabSize));
    if (shape.chatTemplate)
        gguf_set_val_str(gguf, "tokenizer.chat_template", shape.chatTemplate);

    const int64_t matrixElements =
        2 * vocabSize * d + shape.layers * (2 * d * d + 2 * d * kv + 3 * d * shape.feedForward);
    const size_t memory = size_t(matrixElements) * sizeof(ggml_fp16_t) +
                          size_t(2 * shape.layers + 1) * size_t(d) * sizeof(float) +
                          size_t(16 * shape.layers + 16) * ggml_tensor_overhead();
    ggml_init_params params{memory, nullptr, /*no_alloc=*/false};
    ggml_context* ctx = ggml_init(params);
    if (!ctx) {
        gguf_free(gguf);
        return false;
    }

    ggml_tensor* embedding = AddMatrix(ctx, gguf, random, "token_embd.weight", d, vocabSize, 1.0f);
    AddNorm(ctx, gguf, "output_norm.weight", shape.embedding);
    // The output head is its own matrix: tied to the embedding, a random model only echoes.
    ggml_tensor* output = AddMatrix(ctx, gguf, random, "output.weight", d, vocabSize, 0.5f);
    if (shape.endsEarly)
        LetAnswersEnd(vocab, embedding, output);
    else
        KeepAnswersGoing(vocab, output);
    const float scale = 1.0f / std::sqrt(float(d));
    for (int layer = 0; layer < shape.layers; ++layer) {
        const std::string prefix = "blk." + std::to_string(layer) + ".";
        AddNorm(ctx, gguf, prefix + "attn_norm.weight", shape.embedding);
        AddMatrix(ctx, gguf, random, prefix + "attn_q.weight", d, d, scale);
        AddMatrix(ctx, gguf, random, prefix + "attn_k.weight", d, kv, scale);
        AddMatrix(ctx, gguf, random, prefix + "attn_v.weight", d, kv, scale);
        AddMatrix(ctx, gguf, random, prefix + "attn_output.weight", d, d, scale);
        AddNorm(ctx, gguf, prefix + "ffn_norm.weight", shape.embedding);
        AddMatrix(ctx, gguf, random, prefix + "ffn_gate.weight", d, shape.feedForward, scale);
        AddMatrix(ctx, gguf, random, prefix + "ffn_up.weight", d, shape.feedForward, scale);
        AddMatrix(ctx, gguf, random, prefix + "ffn_down.weight", shape.feedForward, d, scale);
    }

    const bool written = gguf_write_to_file(gguf, path, /*only_meta=*/false);
    ggml_free(ctx);
    gguf_free(gguf);
    return written;
}

void QuietLog(ggml_log_level, const char*, void*) {}

// Through llama.cpp's own quantizer, so the file is what its tools would make.
bool QuantizeToQ8(const std::string& from, const std::string& to) {
    llama_log_set(QuietLog, nullptr);
    llama_backend_init();
    ggml_backend_load_all();
    llama_model_quantize_params params = llama_model_quantize_default_params();
    params.ftype = LLAMA_FTYPE_MOSTLY_Q8_0;
    // A share of the machine: it is usually busy building as well.
    params.nthread = int32_t(std::max(1u, std::thread::hardware_concurrency() / 2));
    const bool ok = llama_model_quantize(from.c_str(), to.c_str(), &params) == 0;
    llama_backend_free();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = argv[0];
    bool bench = false;
    int layers = 0;  // the shape's own
    bool usage = false;
    for (; argc > 1 && std::strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
        if (std::strcmp(argv[1], "--bench") == 0) {
            bench = true;
        } else if (std::strcmp(argv[1], "--layers") == 0 && argc > 2 && std::atoi(argv[2]) > 0) {
            layers = std::atoi(argv[2]);
            --argc;
            ++argv;
        } else {
            usage = true;
        }
    }
    if (usage || argc < 3) {
        std::fprintf(stderr, "usage: %s [--bench [--layers N]] <vocab-only.gguf> <out.gguf> [seed]\n", program);
        return 2;
    }
    Shape shape = bench ? kBench : kTiny;
    if (layers > 0)
        shape.layers = layers;
    Random random{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20240601ull};

    gguf_init_params vocabParams{/*no_alloc=*/true, /*ctx=*/nullptr};
    gguf_context* vocab = gguf_init_from_file(argv[1], vocabParams);
    if (!vocab) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    if (gguf_find_key(vocab, "tokenizer.ggml.tokens") < 0) {
        std::fprintf(stderr, "%s has no tokenizer\n", argv[1]);
        gguf_free(vocab);
        return 1;
    }

    // Written beside the target and renamed at the end: an interrupted run leaves no
    // file that looks finished.
    const std::string out = argv[2];
    const std::string f16 = out + (bench ? ".f16.part" : ".part");
    bool ok = WriteF16Model(shape, vocab, random, f16.c_str());
    gguf_free(vocab);
    if (ok && bench) {
        ok = QuantizeToQ8(f16, out + ".part");
        std::remove(f16.c_str());
        ok = ok && std::rename((out + ".part").c_str(), out.c_str()) == 0;
    } else if (ok) {
        ok = std::rename(f16.c_str(), out.c_str()) == 0;
    }
    if (!ok) {
        std::remove(f16.c_str());
        std::remove((out + ".part").c_str());
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
