/*
 * Wraps FFTW's forward real-to-complex 1-D transform in single and double precision behind one
 * template, with the library calls picked at compile time through the Fftw<Real> traits.
 * Construction allocates FFTW-aligned input and output buffers, zeroes the input and makes a plan
 * bound to those two buffers. execute() reruns that plan on whatever the caller last wrote into
 * input(). Plan creation and destruction share one process-wide mutex and a per-precision count of
 * live objects, and the release that brings a count to zero also runs that precision's FFTW
 * cleanup. Moves hand the buffers and plan over and leave the source with null pointers, so its
 * release does nothing.
 */
#include "fft.h"

#include <fftw3.h>

#include <mutex>
#include <utility>

namespace kv {
namespace {

// FFTW's planner is not thread-safe: every plan creation and destruction
// in the process goes through this mutex. Never taken on the audio thread.
std::mutex& planner_mutex() {
    // A function-local static is built on first use, and its initialisation is thread-safe. So it
    // exists before any plan is made, whatever the order in which other translation units
    // initialise.
    static std::mutex m;
    return m;
}

// Only declared here. Float and double are the specialised precisions, so any other Real fails to
// compile.
template <class Real>
struct Fftw;

template <>
struct Fftw<float> {
    static void* alloc_real(std::size_t n) { return fftwf_alloc_real(n); }
    static void* alloc_complex(std::size_t n) { return fftwf_alloc_complex(n); }
    static void free(void* p) { fftwf_free(p); }
    static void* plan(std::size_t n, void* in, void* out) {
        // FFTW_ESTIMATE picks an algorithm without trial runs and does not write to the buffers
        // while planning. The cast means the size must fit in an int.
        return fftwf_plan_dft_r2c_1d(static_cast<int>(n), static_cast<float*>(in),
                                     static_cast<fftwf_complex*>(out), FFTW_ESTIMATE);
    }
    static void execute(void* plan) { fftwf_execute(static_cast<fftwf_plan>(plan)); }
    static void destroy(void* plan) { fftwf_destroy_plan(static_cast<fftwf_plan>(plan)); }
    static void cleanup() { fftwf_cleanup(); }
};

template <>
struct Fftw<double> {
    static void* alloc_real(std::size_t n) { return fftw_alloc_real(n); }
    static void* alloc_complex(std::size_t n) { return fftw_alloc_complex(n); }
    static void free(void* p) { fftw_free(p); }
    static void* plan(std::size_t n, void* in, void* out) {
        return fftw_plan_dft_r2c_1d(static_cast<int>(n), static_cast<double*>(in),
                                    static_cast<fftw_complex*>(out), FFTW_ESTIMATE);
    }
    static void execute(void* plan) { fftw_execute(static_cast<fftw_plan>(plan)); }
    static void destroy(void* plan) { fftw_destroy_plan(static_cast<fftw_plan>(plan)); }
    static void cleanup() { fftw_cleanup(); }
};

// Live plans per precision, guarded by the planner mutex. FFTW keeps its
// planner in library globals until cleanup; releasing it with the last plan
// means unloading the engine library leaves nothing allocated behind.
template <class Real>
std::size_t live_plans = 0;

}  // namespace

template <class Real>
Fft<Real>::Fft(std::size_t size) : size_(size) {
    std::lock_guard<std::mutex> lock(planner_mutex());
    // The count is raised under the same lock that guards plan creation. Each constructed object
    // adds one, which release() later takes back.
    ++live_plans<Real>;
    input_ = static_cast<Real*>(Fftw<Real>::alloc_real(size));
    // A real transform of size samples yields size / 2 + 1 bins, from DC up to Nyquist. For
    // example, size 1024 gives 513 bins.
    output_ = static_cast<std::complex<Real>*>(Fftw<Real>::alloc_complex(size / 2 + 1));
    // Zeroed so that an execute() before any samples are written yields all-zero bins.
    for (std::size_t i = 0; i < size; ++i) input_[i] = 0;
    // The plan is tied to these buffer addresses, so the buffers are never replaced while the plan
    // lives, and a move passes the pointers on rather than the data.
    plan_ = Fftw<Real>::plan(size, input_, output_);
}

template <class Real>
Fft<Real>::~Fft() {
    release();
}

template <class Real>
void Fft<Real>::release() {
    // A moved-from object has all-null pointers. It returns here without locking or touching the
    // count, so the count drops once per object that still owns a plan.
    if (input_ == nullptr && plan_ == nullptr) return;
    std::lock_guard<std::mutex> lock(planner_mutex());
    if (plan_ != nullptr) Fftw<Real>::destroy(plan_);
    Fftw<Real>::free(input_);
    Fftw<Real>::free(output_);
    // Cleanup runs only after this plan is destroyed and its buffers freed, since FFTW's cleanup
    // expects no live plans.
    if (--live_plans<Real> == 0) Fftw<Real>::cleanup();
    plan_ = nullptr;
    input_ = nullptr;
    output_ = nullptr;
}

// Takes no lock: no plan is created or destroyed, and the live count stays the same because
// ownership only moves.
template <class Real>
Fft<Real>::Fft(Fft&& other) noexcept
    : size_(other.size_),
      input_(std::exchange(other.input_, nullptr)),
      output_(std::exchange(other.output_, nullptr)),
      plan_(std::exchange(other.plan_, nullptr)) {}

template <class Real>
Fft<Real>& Fft<Real>::operator=(Fft&& other) noexcept {
    if (this != &other) {
        // This object's own plan, buffers and count share are given up before it takes over the
        // other's.
        release();
        size_ = other.size_;
        input_ = std::exchange(other.input_, nullptr);
        output_ = std::exchange(other.output_, nullptr);
        plan_ = std::exchange(other.plan_, nullptr);
    }
    return *this;
}

template <class Real>
void Fft<Real>::execute() {
    // Takes no lock: executing an existing plan is the FFTW call that may run concurrently with
    // others, which keeps planner contention off the audio path.
    Fftw<Real>::execute(plan_);
}

// The member definitions live only in this file, so both precisions are instantiated here for the
// rest of the engine.
template class Fft<float>;
template class Fft<double>;

}  // namespace kv
