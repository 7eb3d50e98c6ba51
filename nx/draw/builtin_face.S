/* The display layer's font of last resort, put into the program as it is: the bytes of
   builtin-face.ttf (DejaVu Sans cut down to its Latin letters by cmake/make-builtin-face.py;
   its licence: packaging/copyright). The build names the file as NX_BUILTIN_FACE_FILE;
   draw/draw.h declares the two symbols. */
        .section .rodata
        .balign 16
        .globl nx_builtin_face
        .type nx_builtin_face, %object
nx_builtin_face:
        .incbin NX_BUILTIN_FACE_FILE
.Lnx_builtin_face_end:
        .size nx_builtin_face, .Lnx_builtin_face_end - nx_builtin_face

        .balign __SIZEOF_SIZE_T__
        .globl nx_builtin_face_size
        .type nx_builtin_face_size, %object
nx_builtin_face_size:
#if __SIZEOF_SIZE_T__ == 8
        .quad .Lnx_builtin_face_end - nx_builtin_face
#else
        .long .Lnx_builtin_face_end - nx_builtin_face
#endif
        .size nx_builtin_face_size, __SIZEOF_SIZE_T__

        .section .note.GNU-stack, "", %progbits
