trevo_fuzz(simout)
