trevo_fuzz(pno trevo_perno)
