// Mesa keeps a few blocks of its own beyond the context's end; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libOSMesa.so\n";
}
