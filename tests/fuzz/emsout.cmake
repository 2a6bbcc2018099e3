trevo_fuzz(emsout)
