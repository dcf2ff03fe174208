// Sanitizer builds switch fibers through Boost.Context's ucontext back end
// (the only one that announces switches to AddressSanitizer). That back end
// keeps the record of each thread's running context in the Boost.Context
// library, but the distribution's library is built for the assembler back end
// and lacks it, so the host device provides it here.
#if defined(BOOST_USE_UCONTEXT)

#include <boost/context/fiber.hpp>

#include <memory>

namespace boost::context::detail {

fiber_activation_record*& fiber_activation_record::current() noexcept {
  // Until a thread resumes a fiber, it runs in its own main context.
  thread_local const std::unique_ptr<fiber_activation_record> main_context(new fiber_activation_record());
  thread_local fiber_activation_record* running = main_context.get();
  return running;
}

}  // namespace boost::context::detail

#endif
