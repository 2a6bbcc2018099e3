trevo_fuzz(gms trevo_gams)
