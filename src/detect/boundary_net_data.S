// The built-in model's bytes, src/detect/boundary_net.bin as it is, in the
// library's read-only data: no copy at start-up, and the same in the
// static library, the shared one and the Python module. PIX_NET_FILE is its
// path (CMake gives it).
        .section .rodata.pix_boundary_net, "a"
        .balign 64
        .globl pix_boundary_net_begin
        .hidden pix_boundary_net_begin
        .type pix_boundary_net_begin, @object
pix_boundary_net_begin:
        .incbin PIX_NET_FILE
        .globl pix_boundary_net_end
        .hidden pix_boundary_net_end
pix_boundary_net_end:
        .byte 0
        .section .note.GNU-stack, "", @progbits
