trevo_fuzz(emsin trevo_matlab_ems)
