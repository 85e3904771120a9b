#pragma once
// Forward, unnormalised FFT of real input (imaginary parts zero), backed by
// FFTW. The plan and its aligned buffers are made once at construction;
// planning is serialised process-wide, executing is per instance.
#include <complex>
#include <cstddef>

namespace kv {

template <class Real>
class Fft {
public:
    explicit Fft(std::size_t size);
    ~Fft();
    Fft(Fft&& other) noexcept;
    Fft& operator=(Fft&& other) noexcept;
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    std::size_t size() const { return size_; }
    // Fill size() samples here, then call execute().
    Real* input() { return input_; }
    void execute();
    // Bins 0 to size()/2 of X_k = sum x_n e^(-2 pi i k n / size).
    const std::complex<Real>* bins() const { return output_; }

private:
    void release();

    std::size_t size_ = 0;
    Real* input_ = nullptr;
    std::complex<Real>* output_ = nullptr;
    void* plan_ = nullptr;
};

using FftF = Fft<float>;
using FftD = Fft<double>;

}  // namespace kv
