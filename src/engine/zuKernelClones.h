// ZU_KERNEL_CLONES: marks a plain row kernel to be compiled also for AVX2 on x86-64 and picked at
// load time. The kernels it marks do integer arithmetic or the same single-precision operations
// in every clone (AVX2 alone brings no fused multiply-add), so every clone gives the same bytes.
// The pick runs in an ifunc resolver while the dynamic loader relocates the program, before a
// sanitizer runtime is set up (an instrumented resolver then crashes the program at load), so
// sanitizer builds leave the clones out.
#ifndef ZU_ENGINE_ZUKERNELCLONES_H
#define ZU_ENGINE_ZUKERNELCLONES_H

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZU_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZU_KERNEL_CLONES
#endif

#endif  // ZU_ENGINE_ZUKERNELCLONES_H
